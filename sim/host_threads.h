// The host's side of the wire from upstream: a queue of messages for the
// plug-in and the threads that hand them to its Receive, several at once, as
// a real host does. A message may be due later (a delayed answer).
// Thread-safe: any thread may enqueue; the pool's threads take.
#ifndef VELMORA_SIM_HOST_THREADS_H_
#define VELMORA_SIM_HOST_THREADS_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hostsim/sim_host.h"

namespace velmora::sim {

using SteadyTime = std::chrono::steady_clock::time_point;

enum class DeliveryKind {
  kPush,
  kSubscribeAnswer,
  kUnsubscribeAnswer,
  kQueryAnswer,  // a report row
  kQueryError,   // an error answer: the plug-in leaves the account to the host
  kQueryEmpty,   // a query beyond the last report: no rows
  kActivity,     // function 620000
};

// One message from upstream for the plug-in. The host thread fills the
// fields after `message`.
struct Delivery {
  DeliveryKind kind = DeliveryKind::kPush;
  int context = 0;
  int account = -1;
  uint32_t sequence = 0;
  hostsim::MessageData message;
  std::function<void()> done;  // run on the host thread after Receive returned
  // The host's faults during its Receive are drawn from this (what the
  // message is and how many of its like came before); 0: from the host's
  // process-wide sequence.
  uint64_t fault_key = 0;

  const IHostMessage* handed = nullptr;  // the object given to Receive
  uint64_t start_stamp = 0;              // event stamps around the Receive call
  uint64_t end_stamp = 0;
  int64_t receive_us = 0;  // steady clock when Receive began
  int posted_self = 0;     // times the plug-in posted the very object it was given
  bool in_turn = false;    // a push of the report next in turn when Receive began
};

class HostThreads {
 public:
  using Receiver = std::function<void(Delivery&)>;

  HostThreads(int threads, Receiver receiver);
  ~HostThreads();  // stops the threads; what is still queued is dropped

  void Enqueue(std::unique_ptr<Delivery> d);
  void EnqueueAt(std::unique_ptr<Delivery> d, SteadyTime due);

  // Messages queued, waiting for their time, or in a thread's hands.
  size_t Pending() const;
  size_t PendingFor(int account) const;

  void Stop();

  struct Later {
    SteadyTime due;
    std::unique_ptr<Delivery> delivery;
  };

 private:
  void Run();
  void CountIn(const Delivery& d);

  Receiver receiver_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<Delivery>> ready_;  // guarded by mu_
  std::vector<Later> later_;                     // guarded by mu_; a heap by due time
  std::vector<size_t> per_account_;              // guarded by mu_
  size_t pending_ = 0;                           // guarded by mu_
  bool stop_ = false;                            // guarded by mu_
  std::vector<std::thread> threads_;
};

}  // namespace velmora::sim

#endif  // VELMORA_SIM_HOST_THREADS_H_
