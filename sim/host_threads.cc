/*
 * Runs a pool of threads over two stores under one mutex: a queue of messages ready now and a heap
 * of messages due later. An enqueue counts a message in; a pool thread moves due messages to the
 * queue, takes the front one and handles it with the mutex released. It is counted out only after
 * its `done` has run, so the pending counts include work in progress.
 */
#include "sim/host_threads.h"

#include <algorithm>
#include <utility>

namespace velmora::sim {
namespace {

// Orders the heap of later messages so the earliest is at its front.
bool DueAfter(const HostThreads::Later& a, const HostThreads::Later& b) { return a.due > b.due; }

}  // namespace

HostThreads::HostThreads(int threads, Receiver receiver) : receiver_(std::move(receiver)) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

HostThreads::~HostThreads() { Stop(); }

void HostThreads::Stop() {
  {
    std::lock_guard<std::mutex> l(mu_);
    // Set under the mutex, so a thread between its check of stop_ and its wait cannot miss the
    // wake-up.
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

void HostThreads::CountIn(const Delivery& d) {
  ++pending_;
  if (d.account >= 0) {
    if (per_account_.size() <= static_cast<size_t>(d.account)) {
      per_account_.resize(static_cast<size_t>(d.account) + 1, 0);
    }
    ++per_account_[static_cast<size_t>(d.account)];
  }
}

void HostThreads::Enqueue(std::unique_ptr<Delivery> d) {
  {
    std::lock_guard<std::mutex> l(mu_);
    CountIn(*d);
    ready_.push_back(std::move(d));
  }
  wake_.notify_one();
}

void HostThreads::EnqueueAt(std::unique_ptr<Delivery> d, SteadyTime due) {
  {
    std::lock_guard<std::mutex> l(mu_);
    CountIn(*d);
    later_.push_back({due, std::move(d)});
    std::push_heap(later_.begin(), later_.end(), DueAfter);
  }
  // Sleepers may be waiting for a later due time, so they wake to look at the new front.
  wake_.notify_all();
}

size_t HostThreads::Pending() const {
  std::lock_guard<std::mutex> l(mu_);
  return pending_;
}

size_t HostThreads::PendingFor(int account) const {
  std::lock_guard<std::mutex> l(mu_);
  return account >= 0 && static_cast<size_t>(account) < per_account_.size()
             ? per_account_[static_cast<size_t>(account)]
             : 0;
}

void HostThreads::Run() {
  std::unique_lock<std::mutex> l(mu_);
  for (;;) {
    if (stop_) return;
    const SteadyTime now = std::chrono::steady_clock::now();
    while (!later_.empty() && later_.front().due <= now) {
      std::pop_heap(later_.begin(), later_.end(), DueAfter);
      ready_.push_back(std::move(later_.back().delivery));
      later_.pop_back();
    }
    if (ready_.empty()) {
      if (later_.empty()) {
        wake_.wait(l);
      } else {
        const SteadyTime due = later_.front().due;  // the heap may move while we wait
        wake_.wait_until(l, due);
      }
      continue;
    }
    std::unique_ptr<Delivery> d = std::move(ready_.front());
    ready_.pop_front();
    l.unlock();
    receiver_(*d);
    if (d->done) d->done();
    // Kept because the message is destroyed before relocking, outside the mutex and before the
    // counts drop.
    const int account = d->account;
    d.reset();
    l.lock();
    --pending_;
    if (account >= 0) --per_account_[static_cast<size_t>(account)];
  }
}

}  // namespace velmora::sim
