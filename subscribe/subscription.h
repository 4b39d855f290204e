// CSubscription: what the plug-in knows of one client subscription, one per
// (host entry, fund account), owned by the entry's account map and destroyed
// only with the entry. HeldReport: a report held in its reorder buffer,
// counted in the process-wide hold budget (subscribe/hold_budget.h) for as
// long as it lives; HeldReports: the buffer, in sequence order.
//
// Thread-safety: every field except `last_time` is guarded by `mu`, which
// also serialises in-order delivery for the subscription (posts included), so
// no reader on another thread ever sees a half-written text. Its place in the
// lock order is in docs/architecture.md.
#ifndef VELMORA_SUBSCRIBE_SUBSCRIPTION_H_
#define VELMORA_SUBSCRIBE_SUBSCRIPTION_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "plugin/host_interfaces.h"
#include "plugin/host_ref.h"
#include "port/mutex.h"

namespace velmora {

// Holds one reference to the message for the client, its position text, its
// log text when logging was on as it was held, and `counted_bytes` of the
// hold budget (its image, the fixed overhead and its heap block). Kept small,
// as a buffer may hold many: a position of up to kInlinePosition bytes lives
// inside; a longer one, or any position with a log text, lives in one heap
// block with the log text after it, so a held log text costs a single
// allocation of its own bytes.
class HeldReport {
 public:
  static constexpr size_t kInlinePosition = 30;
  // Positions are kept as far as a subscription keeps its own.
  static constexpr size_t kMaxPosition = 99;

  // The heap a position takes beside the report: 0 when it fits inside.
  static size_t PositionHeapBytes(const char* position);
  // The bytes of the heap block a report holding `position` and `log_text`
  // (nullptr: none kept) asks for; 0 when it needs none.
  static size_t HeapBytes(const char* position, const char* log_text);

  HeldReport() = default;
  // Takes the budget's bytes, which the caller has charged (ChargeHeld).
  // A null `log_text` keeps none; an empty one is kept (its line is empty).
  HeldReport(uint32_t sequence, HostRef<IHostMessage> message, const char* position,
             bool needs_noreport, uint64_t counted_bytes, const char* log_text = nullptr);
  HeldReport(HeldReport&& other) noexcept;
  HeldReport& operator=(HeldReport&& other) noexcept;
  HeldReport(const HeldReport&) = delete;
  HeldReport& operator=(const HeldReport&) = delete;
  ~HeldReport();  // gives the bytes back; the message releases itself

  uint32_t sequence() const { return sequence_; }
  IHostMessage* message() const { return message_.get(); }
  const char* position() const;
  bool needs_noreport() const { return (flags_ & kNeedsNoreport) != 0; }
  // The log text kept with the report; nullptr when none was.
  const char* log_text() const;
  uint64_t counted_bytes() const { return counted_bytes_; }

 private:
  static constexpr uint8_t kNeedsNoreport = 1;
  static constexpr uint8_t kHeapBlock = 2;
  static constexpr uint8_t kHasLog = 4;

  void Release();
  char* heap_block() const;

  HostRef<IHostMessage> message_;
  uint32_t sequence_ = 0;
  uint32_t counted_bytes_ = 0;
  // The text with its terminator, or with kHeapBlock the address of the block
  // (the position, its terminator, then with kHasLog the log text and its).
  char position_[kInlinePosition + 1] = {};
  uint8_t flags_ = 0;
};
static_assert(sizeof(HeldReport) <= 48, "the hold budget counts a held report as this small");

// The reorder buffer: held reports in increasing sequence, at most one per
// sequence. Reports mostly arrive in order or last first, so they go in and
// leave at its ends. Its storage is made when it first holds a report and
// given back when it holds none, counted in the hold budget meanwhile
// (kHeldBufferOverheadBytes), so a subscription that holds nothing costs
// nothing here.
class HeldReports {
 public:
  HeldReports() = default;
  HeldReports(const HeldReports&) = delete;
  HeldReports& operator=(const HeldReports&) = delete;
  ~HeldReports() { clear(); }

  size_t size() const { return items_ ? items_->size() : 0; }
  bool empty() const { return size() == 0; }
  void clear();
  bool contains(uint32_t sequence) const { return Find(sequence) != nullptr; }
  const HeldReport* Find(uint32_t sequence) const;
  // The lowest sequence held; 0 when none is.
  uint32_t first_sequence() const { return empty() ? 0 : items_->front().sequence(); }
  // `report`'s sequence must not be held yet.
  void Insert(HeldReport&& report);
  // Takes out the report at `sequence`; false when none is held there.
  bool Take(uint32_t sequence, HeldReport* out);
  // How many reports are held with a log text.
  size_t LogTexts() const;

 private:
  std::unique_ptr<std::deque<HeldReport>> items_;
};

class CSubscription {
 public:
  CSubscription();
  ~CSubscription();  // releases held messages, wipes the password
  CSubscription(const CSubscription&) = delete;
  CSubscription& operator=(const CSubscription&) = delete;

  // Releases every held report with its log text (the entry is being
  // detached, or a new session refreshes the record).
  void DropHeld() REQUIRES(mu);
  // Stores a password, wiping the one it replaces.
  void SetPassword(const char* text) REQUIRES(mu);

  Mutex mu;
  int32_t issue_type GUARDED_BY(mu) = 0;
  int32_t branch_no GUARDED_BY(mu) = 0;
  char fund_account[18] GUARDED_BY(mu) = {};
  // Lives only here: never logged, saved or echoed in a reply.
  char password[16] GUARDED_BY(mu) = {};
  bool has_password GUARDED_BY(mu) = true;
  // Set by a refused or empty query answer; cleared only when a client's
  // subscribe refreshes the record (a new session).
  bool query_blocked GUARDED_BY(mu) = false;
  char position_str[100] GUARDED_BY(mu) = {};
  // The sequence of `position_str` as delivery last set or read it, with the
  // first bytes of the text it belongs to (its NUL among them), so that a
  // push reads no position text while `position_str` is still that text.
  // Any other writer of `position_str` only makes the next push read it.
  static constexpr size_t kSequenceKeyBytes = 24;
  char sequence_key[kSequenceKeyBytes] GUARDED_BY(mu) = {};
  uint32_t sequence_of_key GUARDED_BY(mu) = 0;
  bool noreport GUARDED_BY(mu) = false;
  HeldReports pending_reports GUARDED_BY(mu);
  // Written whenever a task is made for the record, with or without `mu`.
  std::atomic<int64_t> last_time;
  bool active GUARDED_BY(mu) = false;
  // When the latest subscribe or re-subscribe for the record went upstream,
  // while it waits for its answer; 0 once answered. An answer lost upstream
  // is asked for again from this (subscribe/heartbeat_thread.h).
  int64_t subscribe_sent_seconds GUARDED_BY(mu) = 0;
  char query_position[100] GUARDED_BY(mu) = {};
  char tag10_item0[38] GUARDED_BY(mu) = {};
  char tag10_item1[38] GUARDED_BY(mu) = {};
  char tag10_item2[262] GUARDED_BY(mu) = {};
  char tag10_item3[262] GUARDED_BY(mu) = {};
  int32_t tag10_item4 GUARDED_BY(mu) = 0;
  int32_t tag10_item5 GUARDED_BY(mu) = 0;

  // The highest sequence the full reorder buffer refused, 0 when none; while
  // it lies beyond the position, a closed hole still queues a query.
  uint32_t refused_beyond GUARDED_BY(mu) = 0;

  // A save-position task is queued and not yet served. The save writes the
  // position current when it is served, so one waiting save stands for every
  // later run, and a stream of reports cannot pile up saves behind the disk.
  bool save_queued GUARDED_BY(mu) = false;

  // The query start the dispatcher last sent and when (monotonic ms), so one
  // open hole is not asked for again and again while its answer is on the way.
  char last_query_start[128] GUARDED_BY(mu) = {};
  int64_t last_query_millis GUARDED_BY(mu) = 0;

  // Answers to that query lost to a failed host call since the position last
  // moved; each lets the hole be asked for again at once, up to a few times.
  int lost_answers GUARDED_BY(mu) = 0;

  // For the status files, summed by their writer: reports posted to the
  // client, queries sent upstream, and the wall time of the last report
  // taken for delivery (0: none yet). Plain stores under the lock delivery holds.
  uint64_t reports_delivered GUARDED_BY(mu) = 0;
  uint64_t queries_sent GUARDED_BY(mu) = 0;
  int64_t last_report_seconds GUARDED_BY(mu) = 0;

  // The gap in hand (subscribe/gap_life.h): from the first report held (or
  // refused) behind a missing one to the moment nothing is held any more.
  // Times are monotonic ms; the warned time counts only once `gap_warned`.
  bool gap_open GUARDED_BY(mu) = false;
  bool gap_warned GUARDED_BY(mu) = false;
  int64_t gap_since_millis GUARDED_BY(mu) = 0;
  int64_t gap_warned_millis GUARDED_BY(mu) = 0;
  uint32_t gap_from_sequence GUARDED_BY(mu) = 0;  // delivered when it opened
  uint64_t gap_queries GUARDED_BY(mu) = 0;        // queries sent while open

  // The timers' phases (subscribe/timer_phase.h) come from the record's
  // place in the order records were made. The timed query keeps the last
  // mark it fired on (wall seconds, kNoMark for none), so it fires again one
  // period on, however late in its tick it came; the heartbeat keeps the
  // mark its next re-subscribe may come on at the earliest.
  static constexpr int64_t kNoMark = INT64_MIN;
  const uint32_t timer_index;
  int64_t heartbeat_next GUARDED_BY(mu) = kNoMark;
  int64_t timed_query_mark GUARDED_BY(mu) = kNoMark;
  // The quiet time the last timed query's own task set: while `last_time`
  // still holds it, nothing else has happened since.
  int64_t timed_query_quiet_from GUARDED_BY(mu) = kNoMark;
};

// What the subscriptions gone since the start had counted, so the totals of
// the status files do not fall when a context is unloaded. Added to once per
// subscription, at its end; never per report.
struct RetiredCounts {
  uint64_t subscriptions = 0;
  uint64_t reports_delivered = 0;
  uint64_t queries_sent = 0;
};
RetiredCounts RetiredSubscriptionCounts();
void ResetRetiredSubscriptionCounts();  // at each start

}  // namespace velmora

#endif  // VELMORA_SUBSCRIBE_SUBSCRIPTION_H_
