#include "subscribe/subscription.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "port/clock.h"
#include "subscribe/hold_budget.h"
#include "util/bounded_copy.h"

namespace velmora {

namespace {

// A leaf: taken under a subscription's lock as it ends, holding nothing else.
struct Retired {
  Mutex mu;
  RetiredCounts counts GUARDED_BY(mu);
};
Retired g_retired;

// Counts the records made since the library was loaded: their timer phases.
std::atomic<uint32_t> g_timer_index{0};

// Looks at no more than kMaxPosition bytes, so a longer text is cut there; null counts as empty.
size_t KeptLength(const char* position) {
  size_t n = 0;
  while (position != nullptr && n < HeldReport::kMaxPosition && position[n] != '\0') ++n;
  return n;
}

}  // namespace

size_t HeldReport::PositionHeapBytes(const char* position) { return HeapBytes(position, nullptr); }

size_t HeldReport::HeapBytes(const char* position, const char* log_text) {
  const size_t n = KeptLength(position);
  if (log_text == nullptr) return n > kInlinePosition ? n + 1 : 0;
  return n + 1 + std::strlen(log_text) + 1;
}

HeldReport::HeldReport(uint32_t sequence, HostRef<IHostMessage> message, const char* position,
                       bool needs_noreport, uint64_t counted_bytes, const char* log_text)
    : message_(std::move(message)),
      sequence_(sequence),
      counted_bytes_(static_cast<uint32_t>(counted_bytes)),
      flags_(needs_noreport ? kNeedsNoreport : 0) {
  const size_t n = KeptLength(position);
  const size_t block = HeapBytes(position, log_text);
  if (block == 0) {
    if (n != 0) std::memcpy(position_, position, n);
    return;
  }
  char* copy = new char[block];
  std::memcpy(copy, position, n);
  copy[n] = '\0';
  if (log_text != nullptr) {
    std::memcpy(copy + n + 1, log_text, block - n - 1);  // its terminator too
    flags_ |= kHasLog;
  }
  // The pointer is kept in the inline bytes (kHeapBlock says so) and freed
  // by the destructor.
  std::memcpy(position_, &copy, sizeof copy);
  flags_ |= kHeapBlock;
  // cppcheck-suppress memleak
}

// Zeroing the source's count and flags leaves its destructor nothing to refund or free; otherwise
// both would happen twice. The position bytes are copied as they are, be they text or an address.
HeldReport::HeldReport(HeldReport&& other) noexcept
    : message_(std::move(other.message_)),
      sequence_(other.sequence_),
      counted_bytes_(std::exchange(other.counted_bytes_, 0)),
      flags_(std::exchange(other.flags_, 0)) {
  std::memcpy(position_, other.position_, sizeof position_);
}

HeldReport& HeldReport::operator=(HeldReport&& other) noexcept {
  // Without this test a self-move would release the very content it is about to keep.
  if (this != &other) {
    Release();
    message_ = std::move(other.message_);
    sequence_ = other.sequence_;
    counted_bytes_ = std::exchange(other.counted_bytes_, 0);
    flags_ = std::exchange(other.flags_, 0);
    std::memcpy(position_, other.position_, sizeof position_);
  }
  return *this;
}

HeldReport::~HeldReport() { Release(); }

void HeldReport::Release() {
  if (counted_bytes_ != 0) RefundHeld(std::exchange(counted_bytes_, 0));
  if ((flags_ & kHeapBlock) != 0) delete[] heap_block();
  flags_ = 0;
  message_.reset();
}

char* HeldReport::heap_block() const {
  char* copy = nullptr;
  std::memcpy(&copy, position_, sizeof copy);
  return copy;
}

const char* HeldReport::position() const {
  return (flags_ & kHeapBlock) != 0 ? heap_block() : position_;
}

const char* HeldReport::log_text() const {
  if ((flags_ & kHasLog) == 0) return nullptr;
  const char* block = heap_block();
  return block + std::strlen(block) + 1;
}

namespace {

bool Before(const HeldReport& r, uint32_t sequence) { return r.sequence() < sequence; }

}  // namespace

// A missing deque means that no overhead is charged, so there is nothing to refund. The reports
// refund their own bytes as they are destroyed.
void HeldReports::clear() {
  if (!items_) return;
  items_.reset();
  RefundHeld(kHeldBufferOverheadBytes);
}

const HeldReport* HeldReports::Find(uint32_t sequence) const {
  if (!items_) return nullptr;
  auto it = std::lower_bound(items_->begin(), items_->end(), sequence, Before);
  return it != items_->end() && it->sequence() == sequence ? &*it : nullptr;
}

void HeldReports::Insert(HeldReport&& report) {
  if (!items_) {
    items_ = std::make_unique<std::deque<HeldReport>>();
    ChargeHeld(kHeldBufferOverheadBytes);
  }
  std::deque<HeldReport>& items = *items_;
  if (items.empty() || items.back().sequence() < report.sequence()) {
    items.push_back(std::move(report));
  } else if (items.front().sequence() > report.sequence()) {
    items.push_front(std::move(report));
  } else {
    // Only a report between the ends needs the search: with 5 and 9 held, 7 goes in before 9.
    items.insert(std::lower_bound(items.begin(), items.end(), report.sequence(), Before),
                 std::move(report));
  }
}

bool HeldReports::Take(uint32_t sequence, HeldReport* out) {
  if (!items_) return false;
  std::deque<HeldReport>& items = *items_;
  auto it = std::lower_bound(items.begin(), items.end(), sequence, Before);
  if (it == items.end() || it->sequence() != sequence) return false;
  *out = std::move(*it);
  if (it == items.begin()) {
    items.pop_front();
  } else {
    items.erase(it);
  }
  // Gives the storage and its overhead charge back with the last report.
  if (items.empty()) clear();
  return true;
}

size_t HeldReports::LogTexts() const {
  if (!items_) return 0;
  return static_cast<size_t>(std::count_if(
      items_->begin(), items_->end(), [](const HeldReport& r) { return r.log_text() != nullptr; }));
}

CSubscription::CSubscription()
    : last_time(NowSeconds()), timer_index(g_timer_index.fetch_add(1, std::memory_order_relaxed)) {}

CSubscription::~CSubscription() {
  MutexLock l(&mu);
  {
    // Held for the additions alone and released before DropHeld and its refunds run.
    MutexLock r(&g_retired.mu);
    ++g_retired.counts.subscriptions;
    g_retired.counts.reports_delivered += reports_delivered;
    g_retired.counts.queries_sent += queries_sent;
  }
  DropHeld();
  WipeSecret(password, sizeof password);
}

void CSubscription::DropHeld() {
  // What was held is gone, and the gap with it.
  gap_open = false;
  gap_warned = false;
  gap_queries = 0;
  pending_reports.clear();
  // Nothing refused waits to be asked for again: what comes next starts afresh.
  refused_beyond = 0;
  lost_answers = 0;
}

void CSubscription::SetPassword(const char* text) {
  // Wiped first, so that the tail of a longer old password cannot remain behind a shorter new one.
  WipeSecret(password, sizeof password);
  CopyBounded(password, text);
}

RetiredCounts RetiredSubscriptionCounts() {
  MutexLock l(&g_retired.mu);
  return g_retired.counts;
}

void ResetRetiredSubscriptionCounts() {
  MutexLock l(&g_retired.mu);
  g_retired.counts = RetiredCounts{};
}

}  // namespace velmora
