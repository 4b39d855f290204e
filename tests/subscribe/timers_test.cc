// The heartbeat and timed query threads: which entries and records a pass
// gives tasks, what the tasks carry, how far apart the passes are, how the
// threads end on a stop request, and the threads at work behind the exports.
// Time comes from the manual clock, whose advances release the threads'
// waits; a pass is run directly where the thread's own timing does not matter.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/position_file.h"
#include "port/progress_signal.h"
#include "subscribe/heartbeat_thread.h"
#include "subscribe/timed_query_thread.h"
#include "subscribe/timer_phase.h"
#include "tests/subscribe/timer_texts.h"
#include "tests/support/plugin_fixture.h"
#include "util/bounded_copy.h"

namespace velmora::testing {
namespace {

using Tasks = std::vector<std::shared_ptr<PushTask>>;

// Hands out the fixture's manual time and, once armed, calls `hook` on the
// next reading of "now": a way into the middle of a pass.
class HookClock : public Clock {
 public:
  explicit HookClock(ManualClock& base) : base_(base) {}
  void Arm(std::function<void()> hook) {
    hook_ = std::move(hook);
    armed_ = true;
  }
  int64_t NowSeconds() override {
    if (armed_.exchange(false)) hook_();
    return base_.NowSeconds();
  }
  int64_t MonotonicMillis() override { return base_.MonotonicMillis(); }
  LocalDateTime LocalNow() override { return base_.LocalNow(); }
  bool WaitMillis(int64_t millis, const std::function<bool()>& stop) override {
    return base_.WaitMillis(millis, stop);
  }
  void WakeWaiters() override { base_.WakeWaiters(); }

 private:
  ManualClock& base_;
  std::function<void()> hook_;
  std::atomic<bool> armed_{false};
};

// Without Load the worker threads do not run: what a pass queues stays in
// the queue for the test to take.
class TimerPassTest : public PluginTest {
 protected:
  TimerPassTest() {
    Settings s;
    s.heart_seconds = 120;
    s.query_seconds = 15;
    settings_.Apply(s);
  }
  ~TimerPassTest() override {
    SetClockForTesting(&clock_);  // a test's own clock has gone by now
    JoinThread();
    TakeQueued();
  }

  std::shared_ptr<CHostEntry> NewEntry() {
    SimContext& c = AddContext(false);
    EXPECT_TRUE(manager().registry().Attach(&c));
    return manager().registry().Lookup(&c);
  }

  static CSubscription* AddRecord(CHostEntry& entry, const std::string& account,
                                  bool has_password = true, bool query_blocked = false,
                                  bool active = true, const std::string& position = Position(41)) {
    CSubscription* sub = entry.FindOrAddAccount(account);
    MutexLock l(&sub->mu);
    CopyBounded(sub->fund_account, account.c_str());
    CopyBounded(sub->position_str, position.c_str());
    sub->has_password = has_password;
    sub->query_blocked = query_blocked;
    sub->active = active;
    return sub;
  }

  // Moves the clock on to the record's own next second of the heartbeat's
  // 3 s cycle, where only whether it is wanted decides.
  void ToOwnMark(const CSubscription& sub) {
    const int64_t now = clock_.NowSeconds();
    clock_.AdvanceSeconds(FirstMarkFrom(now, TimerPhase(sub.timer_index, 3), 3) - now);
  }

  // Adds records to the entry until they stand on every second of the
  // heartbeat's cycle, so that every pass finds one of them due.
  std::vector<CSubscription*> AddRecordsOnEveryPhase(CHostEntry& entry) {
    std::vector<CSubscription*> out;
    bool seen[3] = {};
    for (int i = 0; i < 30 && !(seen[0] && seen[1] && seen[2]); ++i) {
      out.push_back(AddRecord(entry, "p" + std::to_string(i)));
      seen[TimerPhase(out.back()->timer_index, 3)] = true;
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
    return out;
  }

  // Makes the entry's last activity now, the way upstream does: 620000.
  void Touch(CHostEntry& entry) {
    SimContext& c = *static_cast<SimContext*>(entry.context());
    ASSERT_TRUE(DoReceive(c, NewMessage(kActivityFn, 0)));
    c.TakePosted();
  }

  // Takes every queued task out of the queue and the in-flight map.
  Tasks TakeQueued() {
    Tasks out;
    while (auto t = manager().tasks().queue().Pop()) {
      EXPECT_TRUE(manager().tasks().in_flight().Holds(t.get())) << "queued but not owned";
      manager().tasks().in_flight().Remove(t.get());
      out.push_back(std::move(t));
    }
    return out;
  }

  static std::vector<CSubscription*> SubscriptionsOf(const Tasks& tasks) {
    std::vector<CSubscription*> out;
    for (const auto& t : tasks) out.push_back(t->subscription);
    return out;
  }

  using Body = void (*)(EntryRegistry&, TaskChannel&, const SettingsInForce&, const StopRequest&);
  // The heartbeat with logging off, in the form of the other bodies.
  static void Heartbeat(EntryRegistry& registry, TaskChannel& tasks,
                        const SettingsInForce& settings, const StopRequest& stop) {
    PluginLogs logs;
    HeartbeatThread(registry, tasks, settings, logs, stop);
  }
  // Runs a thread body on a thread of its own, as the plug-in's start would,
  // with this test's registry, tasks, settings and stop request.
  void StartThread(Body body, bool stop) {
    if (stop) stop_.Request();
    exited_.store(false);
    thread_ = std::thread([this, body] {
      body(manager().registry(), manager().tasks(), settings_, stop_);
      exited_.store(true);
      SignalProgress();
    });
  }
  void JoinThread() {
    stop_.Request();
    clock_.WakeWaiters();  // whichever clock the thread asks, its waits are this one's
    if (thread_.joinable()) thread_.join();
  }

  // Waits until the thread waits on the clock and has looked at its latest time.
  bool Settled() {
    return WaitUntil([&] { return clock_.SettledWaiters() == 1; });
  }

  SettingsInForce settings_;
  StopRequest stop_;
  std::atomic<bool> exited_{true};
  std::thread thread_;
};

// ---- Heartbeat passes

TEST_F(TimerPassTest, HeartbeatTakesAnEntryAsIdleOnlyPastTheHeartTime) {
  std::shared_ptr<CHostEntry> entry = NewEntry();
  CSubscription* a1 = AddRecord(*entry, "a1");
  static const struct {
    int64_t idle_seconds;
    int tasks;
  } cases[] = {{0, 0}, {119, 0}, {120, 0}, {121, 1}, {100000, 1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.idle_seconds);
    clock_.AdvanceSeconds(3);  // a cycle after the task of the case before
    ToOwnMark(*a1);
    entry->last_activity.store(clock_.NowSeconds() - k.idle_seconds);
    EXPECT_EQ(HeartbeatPass(manager().registry(), manager().tasks(), settings_), k.tasks);
    EXPECT_EQ(TakeQueued().size(), static_cast<size_t>(k.tasks));
  }
}

TEST_F(TimerPassTest, HeartbeatGivesEveryRecordOfAnIdleEntryATaskInAccountOrder) {
  std::shared_ptr<CHostEntry> entry = NewEntry();
  // Whatever their state: inactive, without password, blocked.
  CSubscription* c3 = AddRecord(*entry, "c3", true, false, /*active=*/false);
  CSubscription* a1 = AddRecord(*entry, "a1", /*has_password=*/false);
  CSubscription* b2 = AddRecord(*entry, "b2", true, /*query_blocked=*/true);
  clock_.AdvanceSeconds(121);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    clock_.AdvanceSeconds(3);
    ASSERT_EQ(HeartbeatPass(manager().registry(), manager().tasks(), settings_), 3)
        << "an idle entry stays idle";
    const Tasks tasks = TakeQueued();
    EXPECT_EQ(SubscriptionsOf(tasks), (std::vector<CSubscription*>{a1, b2, c3}));
    for (const auto& t : tasks) {
      EXPECT_EQ(t->kind, TaskKind::kResubscribe);
      EXPECT_TRUE(t->unsubscribe_done);
      EXPECT_FALSE(t->resubscribe_done);
      EXPECT_FALSE(t->timed_query);
      EXPECT_EQ(t->entry.lock(), entry);
      EXPECT_EQ(t->subscription->last_time.load(), clock_.NowSeconds());
    }
  }
  Touch(*entry);
  EXPECT_EQ(HeartbeatPass(manager().registry(), manager().tasks(), settings_), 0)
      << "activity ends the idleness";
}

TEST_F(TimerPassTest, HeartbeatPassesOverBusyAndEmptyEntriesInListOrder) {
  std::shared_ptr<CHostEntry> first = NewEntry();
  std::shared_ptr<CHostEntry> busy = NewEntry();
  std::shared_ptr<CHostEntry> empty = NewEntry();
  std::shared_ptr<CHostEntry> last = NewEntry();
  CSubscription* z = AddRecord(*first, "z");
  AddRecord(*busy, "a");
  AddRecord(*busy, "b");
  CSubscription* y = AddRecord(*last, "y");
  clock_.AdvanceSeconds(240);
  Touch(*busy);
  EXPECT_EQ(HeartbeatPass(manager().registry(), manager().tasks(), settings_), 2);
  EXPECT_EQ(SubscriptionsOf(TakeQueued()), (std::vector<CSubscription*>{z, y}));
}

TEST_F(TimerPassTest, HeartbeatAsksAgainForASubscribeWhoseAnswerWasLost) {
  static const struct {
    const char* name;
    int64_t sent_ago;      // the subscribe went out this long ago; -1: answered
    int64_t activity_ago;  // upstream's last activity message
    int tasks;
  } cases[] = {
      {"answered", -1, 1, 0},
      {"10 s: its answer may still come", 10, 1, 0},
      {"11 s with activity since: lost", 11, 1, 1},
      {"activity in the second it was sent: not since", 11, 11, 0},
      {"upstream silent since: not lost, just no word", 11, 12, 0},
      {"an idle context re-subscribes anyway", -1, 121, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::shared_ptr<CHostEntry> entry = NewEntry();
    CSubscription* sub = AddRecord(*entry, "a1");
    clock_.AdvanceSeconds(200);
    ToOwnMark(*sub);
    const int64_t now = clock_.NowSeconds();
    {
      MutexLock l(&sub->mu);
      sub->subscribe_sent_seconds = k.sent_ago < 0 ? 0 : now - k.sent_ago;
    }
    entry->last_activity.store(now - k.activity_ago);
    EXPECT_EQ(HeartbeatPass(manager().registry(), manager().tasks(), settings_), k.tasks);
    const Tasks tasks = TakeQueued();
    ASSERT_EQ(tasks.size(), static_cast<size_t>(k.tasks));
    for (const auto& t : tasks) EXPECT_EQ(t->kind, TaskKind::kResubscribe);
    manager().registry().Detach(entry->context());
  }
}

// Until the dispatcher sends the re-subscribe, the record still looks
// unanswered: a pass every second must not queue one every second.
TEST_F(TimerPassTest, HeartbeatAsksAgainForALostAnswerOncePerCycle) {
  std::shared_ptr<CHostEntry> entry = NewEntry();
  CSubscription* sub = AddRecord(*entry, "a1");
  clock_.AdvanceSeconds(200);
  const int64_t sent = clock_.NowSeconds() - 11;
  {
    MutexLock l(&sub->mu);
    sub->subscribe_sent_seconds = sent;
  }
  std::vector<int64_t> times;
  for (int pass = 0; pass < 12; ++pass) {
    entry->last_activity.store(clock_.NowSeconds());  // upstream's activity goes on
    HeartbeatPass(manager().registry(), manager().tasks(), settings_);
    for (const auto& t : TakeQueued()) {
      EXPECT_EQ(t->kind, TaskKind::kResubscribe);
      times.push_back(clock_.NowSeconds());
    }
    clock_.AdvanceSeconds(1);
  }
  ASSERT_EQ(times.size(), 4u);
  EXPECT_LT(times[0], sent + 11 + 3) << "within a cycle of being taken as lost";
  for (size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 3);

  // Sent again just now: its answer has 10 s to come.
  {
    MutexLock l(&sub->mu);
    sub->subscribe_sent_seconds = clock_.NowSeconds();
  }
  for (int pass = 0; pass < 10; ++pass) {
    entry->last_activity.store(clock_.NowSeconds());
    clock_.AdvanceSeconds(1);
    EXPECT_EQ(HeartbeatPass(manager().registry(), manager().tasks(), settings_), 0);
  }
}

// ---- Timed query passes

TEST_F(TimerPassTest, TimedQueryIsDueFromTheQueryTimeWithPasswordAndUnblocked) {
  std::shared_ptr<CHostEntry> entry = NewEntry();
  static const struct {
    const char* name;
    int64_t quiet_seconds;
    bool has_password;
    bool blocked;
    bool active;
    bool due;
  } cases[] = {
      {"one second short", 14, true, false, true, false},
      // Its phase puts it at most a period past the query time.
      {"a period past the query time", 29, true, false, true, true},
      {"long past it", 1000, true, false, true, true},
      {"without password", 1000, false, false, true, false},
      {"blocked", 1000, true, true, true, false},
      {"unsubscribed, with password", 29, true, false, false, true},
  };
  const int64_t now = clock_.NowSeconds();
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string position = Position(100 + n);
    CSubscription* sub =
        AddRecord(*entry, "r" + std::to_string(n++), k.has_password, k.blocked, k.active, position);
    sub->last_time.store(now - k.quiet_seconds);
    ASSERT_EQ(TimedQueryPass(manager().registry(), manager().tasks(), settings_), k.due ? 1 : 0);
    const Tasks tasks = TakeQueued();
    ASSERT_EQ(tasks.size(), k.due ? 1u : 0u);
    if (k.due) {
      const PushTask& t = *tasks[0];
      EXPECT_EQ(t.subscription, sub);
      EXPECT_EQ(t.kind, TaskKind::kQuery);
      EXPECT_TRUE(t.timed_query);
      EXPECT_FALSE(t.unsubscribe_done);
      EXPECT_EQ(sub->last_time.load(), now) << "the task restarts the quiet time";
      MutexLock l(&sub->mu);
      EXPECT_EQ(std::string(sub->query_position), position);
    } else {
      EXPECT_EQ(sub->last_time.load(), now - k.quiet_seconds) << "left as it was";
    }
  }
}

TEST_F(TimerPassTest, TimedQueryTakesEntriesInListOrderAndRecordsByAccount) {
  std::shared_ptr<CHostEntry> first = NewEntry();
  std::shared_ptr<CHostEntry> second = NewEntry();
  CSubscription* z9 = AddRecord(*first, "z9");
  CSubscription* k5 = AddRecord(*first, "k5");
  CSubscription* a0 = AddRecord(*second, "a0");
  clock_.AdvanceSeconds(29);
  EXPECT_EQ(TimedQueryPass(manager().registry(), manager().tasks(), settings_), 3);
  EXPECT_EQ(SubscriptionsOf(TakeQueued()), (std::vector<CSubscription*>{k5, z9, a0}));
  EXPECT_EQ(TimedQueryPass(manager().registry(), manager().tasks(), settings_), 0)
      << "each task restarts its record's quiet time";
}

// ---- Spread over the period

// The grid a phase gives: t with t mod period == phase, for times either side of 0.
TEST(TimerPhaseTest, MarksLieOnThePhasesGrid) {
  static const struct {
    int64_t t, phase, period, first, last;
  } cases[] = {
      {100, 7, 15, 112, 97},
      {97, 7, 15, 97, 97},
      {98, 7, 15, 112, 97},
      {-1, 7, 15, 7, -8},
      {-8, 7, 15, -8, -8},
      {0, 0, 1, 0, 0},
      {1700000000, 119, 120, 1700000039, 1699999919},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "t " << k.t << " phase " << k.phase << " period " << k.period);
    EXPECT_EQ(FirstMarkFrom(k.t, k.phase, k.period), k.first);
    EXPECT_EQ(LastMarkUpTo(k.t, k.phase, k.period), k.last);
  }
  for (uint32_t index : {0u, 1u, 77u, 0xFFFFFFFFu}) {
    for (int64_t period : {1, 2, 15, 120, 86400}) {
      const int64_t phase = TimerPhase(index, period);
      EXPECT_TRUE(phase >= 0 && phase < period) << index << " in " << period << ": " << phase;
    }
  }
}

// Runs `pass` every `step` seconds for `seconds`, and notes when each record
// got a task, failing any pass that gives more than `most`.
template <typename Pass, typename Take>
std::map<CSubscription*, std::vector<int64_t>> TasksOverTime(ManualClock& clock, int64_t step,
                                                             int64_t seconds, size_t most,
                                                             Pass pass, Take take) {
  std::map<CSubscription*, std::vector<int64_t>> sent;
  for (int64_t t = step; t <= seconds; t += step) {
    clock.AdvanceSeconds(step);
    pass();
    const Tasks tasks = take();
    EXPECT_LE(tasks.size(), most) << "in the pass at " << t << " s";
    for (const auto& task : tasks) sent[task->subscription].push_back(clock.NowSeconds());
  }
  return sent;
}

// Every record: its first task within a period of becoming due at `due`, then
// one a period apart (within a pass's step).
void ExpectOncePerPeriod(const std::map<CSubscription*, std::vector<int64_t>>& sent,
                         const std::vector<CSubscription*>& records, int64_t due, int64_t period,
                         int64_t step) {
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "record " << i);
    const auto it = sent.find(records[i]);
    ASSERT_NE(it, sent.end()) << "never given a task";
    const std::vector<int64_t>& times = it->second;
    EXPECT_GE(times.front(), due);
    EXPECT_LT(times.front(), due + period + step);
    for (size_t j = 1; j < times.size(); ++j) {
      EXPECT_LT(std::llabs(times[j] - times[j - 1] - period), step)
          << "tasks at " << times[j - 1] << " and " << times[j];
    }
  }
}

// Passes a step of 1 s apart, 3 s, and late ones of 7 s.
static const int64_t kSteps[] = {1, 3, 7};

TEST_F(TimerPassTest, HeartbeatSpreadsEntriesIdleFromOneSecondOverTheCycle) {
  const int64_t heart = 120;
  const int64_t cycle = 3;
  const int n = 240;
  std::vector<CSubscription*> records;
  for (int e = 0; e < n / 2; ++e) {
    std::shared_ptr<CHostEntry> entry = NewEntry();
    records.push_back(AddRecord(*entry, "h" + std::to_string(e)));
    records.push_back(AddRecord(*entry, "k" + std::to_string(e)));
  }
  int64_t since = clock_.NowSeconds();  // every entry made in this second
  for (int64_t step : kSteps) {
    SCOPED_TRACE(::testing::Message() << "a pass every " << step << " s");
    const size_t most = static_cast<size_t>((n * step + cycle - 1) / cycle + 2);
    const auto sent = TasksOverTime(
        clock_, step, heart + 1 + 8 * cycle, most,
        [&] { HeartbeatPass(manager().registry(), manager().tasks(), settings_); },
        [&] { return TakeQueued(); });
    ExpectOncePerPeriod(sent, records, since + heart + 1, cycle, step);
    // Activity on every context starts their idle time again.
    manager().registry().ForEachEntry(
        [&](const std::shared_ptr<CHostEntry>& e) { e->last_activity.store(clock_.NowSeconds()); });
    since = clock_.NowSeconds();
  }
}

// After a stall of the passes, or a jump of the wall clock, each record gets
// one task, not one per cycle missed, and the records keep their spread.
TEST_F(TimerPassTest, HeartbeatCatchesUpWithoutABurstAfterAStallOrAClockJump) {
  static const struct {
    const char* name;
    int64_t wall_jump;  // seconds the wall clock moves at the pass after the gap
    int64_t stall;      // seconds the passes stop (both clocks move)
    size_t first_pass;  // tasks in that pass: one per record, or none
  } cases[] = {
      {"the passes stalled for 60 s", 0, 60, 60},
      {"the wall clock on 60 s", 60, 1, 60},
      {"the wall clock back 30 s", -30, 1, 0},
  };
  const int n = 60;
  const size_t most = (n + 2) / 3 + 2;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::shared_ptr<CHostEntry>> entries;
    for (int e = 0; e < n; ++e) {
      entries.push_back(NewEntry());
      AddRecord(*entries.back(), "j" + std::to_string(e));
    }
    clock_.AdvanceSeconds(200);  // idle for good, even once the clock is back
    for (int pass = 0; pass < 6; ++pass) {
      clock_.AdvanceSeconds(1);
      HeartbeatPass(manager().registry(), manager().tasks(), settings_);
      TakeQueued();
    }
    clock_.SetSeconds(clock_.NowSeconds() + k.wall_jump);
    clock_.AdvanceSeconds(k.stall);
    std::map<CSubscription*, std::vector<int64_t>> sent;
    for (int pass = 0; pass < 10; ++pass) {
      SCOPED_TRACE(::testing::Message() << "pass " << pass << " after the gap");
      HeartbeatPass(manager().registry(), manager().tasks(), settings_);
      const Tasks tasks = TakeQueued();
      if (pass == 0) {
        EXPECT_EQ(tasks.size(), k.first_pass);
      } else {
        EXPECT_LE(tasks.size(), most);
      }
      for (const auto& t : tasks) sent[t->subscription].push_back(clock_.NowSeconds());
      clock_.AdvanceSeconds(1);
    }
    ASSERT_EQ(sent.size(), static_cast<size_t>(n)) << "every record is sent again";
    // One task in each of the record's own cycles, none skipped.
    for (const auto& [sub, times] : sent) {
      const int64_t phase = TimerPhase(sub->timer_index, 3);
      for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_EQ(LastMarkUpTo(times[i], phase, 3) - LastMarkUpTo(times[i - 1], phase, 3), 3)
            << "tasks at " << times[i - 1] << " and " << times[i];
      }
    }
    for (const auto& e : entries) manager().registry().Detach(e->context());
  }
}

TEST_F(TimerPassTest, TimedQueriesOfAccountsMadeInOneSecondSpreadOverThePeriod) {
  const int64_t query = 15;
  const int n = 300;
  std::vector<CSubscription*> records;
  for (int e = 0; e < 3; ++e) {
    std::shared_ptr<CHostEntry> entry = NewEntry();
    for (int i = 0; i < n / 3; ++i) {
      records.push_back(AddRecord(*entry, "q" + std::to_string(e) + "_" + std::to_string(i)));
    }
  }
  for (int64_t step : kSteps) {
    SCOPED_TRACE(::testing::Message() << "a pass every " << step << " s");
    clock_.AdvanceSeconds(1);  // after the last pass of the step before
    const int64_t since = clock_.NowSeconds();
    for (CSubscription* r : records) r->last_time.store(since);  // all busy just now
    const size_t most = static_cast<size_t>((n * step + query - 1) / query + 2);
    const auto sent = TasksOverTime(
        clock_, step, 6 * query, most,
        [&] { TimedQueryPass(manager().registry(), manager().tasks(), settings_); },
        [&] { return TakeQueued(); });
    ExpectOncePerPeriod(sent, records, since + query, query, step);
  }
}

// ---- How far apart the passes are

// A re-subscribe pass every 1,000 ms; the gap warning and the retry of
// failed position file saves after every third.
TEST_F(TimerPassTest, HeartbeatPassesAre1000MillisApartAndItsWarningsAndRetries3000) {
  std::shared_ptr<CHostEntry> entry = NewEntry();
  const std::vector<CSubscription*> records = AddRecordsOnEveryPhase(*entry);
  CSubscription* gapped = records[0];
  // A save that fails while a folder stands in the file's place.
  const std::filesystem::path file = std::filesystem::path("flow") / "w1_position.con";
  auto fail_save = [&](const char* position) {
    std::filesystem::create_directories(file);
    ASSERT_FALSE(WritePositionFile("w1", position));
    std::filesystem::remove(file);
  };
  std::filesystem::create_directories("flow");
  ResetPositionFileCache();  // as at a start
  fail_save("42");
  clock_.AdvanceSeconds(1000);  // idle for good: only the wait decides
  {
    MutexLock l(&gapped->mu);
    gapped->gap_open = true;  // older than holewarn from the start
    gapped->gap_since_millis = clock_.MonotonicMillis() - 100000;
  }
  auto warned = [&] {
    MutexLock l(&gapped->mu);
    return gapped->gap_warned;
  };
  StartThread(&Heartbeat, false);
  ASSERT_TRUE(Settled());
  std::map<CSubscription*, int> per_record;
  // From the start, then from each pass.
  for (int pass = 1; pass <= 6; ++pass) {
    SCOPED_TRACE(pass);
    clock_.AdvanceMillis(999);
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(TakeQueued().empty()) << "999 ms: no pass yet";
    EXPECT_FALSE(warned());
    EXPECT_FALSE(std::filesystem::exists(file));
    // The wall clock alone, which wakes no wait: the next second of the cycle.
    clock_.SetSeconds(clock_.NowSeconds() + 1);
    clock_.AdvanceMillis(1);
    ASSERT_TRUE(Settled());
    const Tasks tasks = TakeQueued();
    EXPECT_FALSE(tasks.empty()) << "1,000 ms: a pass, and records on every second of the cycle";
    for (const auto& t : tasks) {
      EXPECT_EQ(t->kind, TaskKind::kResubscribe);
      ++per_record[t->subscription];
    }
    const bool third = pass % 3 == 0;
    EXPECT_EQ(warned(), third) << "the gap warning every third pass";
    EXPECT_EQ(std::filesystem::exists(file), third) << "the retry every third pass";
    if (third) {
      MutexLock l(&gapped->mu);
      gapped->gap_warned = false;
    }
    if (third) {
      EXPECT_EQ(testing::ReadFile(file), pass == 3 ? "42" : "43");
      std::filesystem::remove(file);
      if (pass == 3) fail_save("43");
    }
  }
  // The first pass sends every record, and the five after it each once more
  // or twice, on its own seconds.
  for (CSubscription* r : records) {
    EXPECT_GE(per_record[r], 2);
    EXPECT_LE(per_record[r], 3);
  }
  clock_.AdvanceSeconds(60);
  ASSERT_TRUE(Settled());
  EXPECT_EQ(TakeQueued().size(), records.size())
      << "a long jump gives one pass, not one per second missed";
}

TEST_F(TimerPassTest, TimedQueryPassesAre1000MillisApart) {
  std::shared_ptr<CHostEntry> entry = NewEntry();
  CSubscription* sub = AddRecord(*entry, "a1");
  StartThread(&TimedQueryThread, false);
  ASSERT_TRUE(Settled());
  for (int pass = 1; pass <= 3; ++pass) {
    SCOPED_TRACE(pass);
    sub->last_time.store(0);  // due at every pass
    clock_.AdvanceMillis(999);
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(TakeQueued().empty()) << "999 ms: no pass yet";
    clock_.AdvanceMillis(1);
    ASSERT_TRUE(Settled());
    const Tasks tasks = TakeQueued();
    ASSERT_EQ(tasks.size(), 1u) << "1,000 ms: one pass";
    EXPECT_EQ(tasks[0]->kind, TaskKind::kQuery);
    EXPECT_TRUE(tasks[0]->timed_query);
  }
}

// ---- The thread bodies and stop requests

TEST_F(TimerPassTest, HeartbeatStopDuringTheWaitEndsWithoutAPass) {
  std::shared_ptr<CHostEntry> entry = NewEntry();
  AddRecord(*entry, "a1");
  clock_.AdvanceSeconds(1000);
  StartThread(&Heartbeat, false);
  stop_.Request();
  clock_.WakeWaiters();  // as a stop request does
  // Well inside the first 3 s wait, which the stop cuts short.
  EXPECT_TRUE(WaitUntil([&] { return exited_.load(); }, std::chrono::milliseconds(2000)));
  JoinThread();
  EXPECT_TRUE(TakeQueued().empty());
}

TEST_F(TimerPassTest, HeartbeatStopDuringAPassEndsRightAfterIt) {
  std::shared_ptr<CHostEntry> a = NewEntry();
  std::shared_ptr<CHostEntry> b = NewEntry();
  for (auto* e : {a.get(), b.get()}) {
    AddRecord(*e, "a1");
    AddRecord(*e, "b2");
  }
  clock_.AdvanceSeconds(1000);
  HookClock hook(clock_);
  hook.Arm([this] { stop_.Request(); });  // at the first entry
  SetClockForTesting(&hook);
  StartThread(&Heartbeat, false);
  ASSERT_TRUE(Settled());
  clock_.AdvanceMillis(3000);
  ASSERT_TRUE(WaitUntil([&] { return exited_.load(); }));
  JoinThread();
  EXPECT_EQ(TakeQueued().size(), 4u) << "the pass that has begun is finished, and no other";
}

TEST_F(TimerPassTest, TimedQueryStopAlreadySetEndsAtOnce) {
  std::shared_ptr<CHostEntry> entry = NewEntry();
  AddRecord(*entry, "a1");
  clock_.AdvanceSeconds(1000);
  StartThread(&TimedQueryThread, true);
  EXPECT_TRUE(WaitUntil([&] { return exited_.load(); }, std::chrono::milliseconds(800)))
      << "not even the first 1 s wait";
  JoinThread();
  EXPECT_TRUE(TakeQueued().empty());
}

TEST_F(TimerPassTest, TimedQueryStopDuringTheWaitEndsWithoutAPass) {
  std::shared_ptr<CHostEntry> entry = NewEntry();
  CSubscription* sub = AddRecord(*entry, "a1");
  clock_.AdvanceSeconds(1000);
  StartThread(&TimedQueryThread, false);
  // The first pass, a second in, queries the record; then the thread waits again.
  ASSERT_TRUE(Settled());
  clock_.AdvanceMillis(1000);
  ASSERT_TRUE(Settled());
  ASSERT_EQ(manager().tasks().queue().Size(), 1u);
  sub->last_time.store(0);  // due again, were there another pass
  clock_.AdvanceMillis(999);
  stop_.Request();
  clock_.WakeWaiters();  // as a stop request does
  EXPECT_TRUE(WaitUntil([&] { return exited_.load(); }, std::chrono::milliseconds(800)))
      << "the wait is cut short";
  JoinThread();
  EXPECT_EQ(TakeQueued().size(), 1u) << "no pass after the stop";
}

TEST_F(TimerPassTest, TimedQueryStopDuringAPassEndsRightAfterIt) {
  std::shared_ptr<CHostEntry> a = NewEntry();
  std::shared_ptr<CHostEntry> b = NewEntry();
  AddRecord(*a, "a1");
  AddRecord(*b, "b2");
  clock_.AdvanceSeconds(1000);
  HookClock hook(clock_);
  hook.Arm([this] { stop_.Request(); });  // at the first record
  SetClockForTesting(&hook);
  StartThread(&TimedQueryThread, false);
  ASSERT_TRUE(Settled());
  clock_.AdvanceMillis(1000);
  ASSERT_TRUE(WaitUntil([&] { return exited_.load(); }));
  JoinThread();
  EXPECT_EQ(TakeQueued().size(), 2u);
}

// ---- The threads behind the exports

class TimerThreadTest : public PluginTest {
 protected:
  void Subscribe(SimContext& c, const std::string& account) {
    const size_t before = RequestsFor(c, kSubscribeFn).size();
    ASSERT_TRUE(DoSend(c, SubscribeRequest(account, 23, Position(41))));
    ASSERT_TRUE(WaitUntil([&] { return RequestsFor(c, kSubscribeFn).size() > before; }));
  }
  // Advances the clock once the `waiters` timer threads wait on it: a wait
  // begun after the advance would count from the new time.
  void AdvanceSecondsWhenWaiting(int64_t seconds, int waiters) {
    ASSERT_TRUE(WaitUntil([&] { return clock_.SettledWaiters() == waiters; }));
    clock_.AdvanceSeconds(seconds);
  }
};

TEST_F(TimerThreadTest, AnIdleContextIsResubscribedWithoutPasswordFromItsPosition) {
  WriteIni("heart=60\n");
  SimContext& c = AddContext();
  Subscribe(c, "b2");
  Subscribe(c, "a1");
  // The subscribes were its last activity: idle from 61 s, each record sent
  // on its own second of the next three.
  AdvanceSecondsWhenWaiting(61, 1);
  AdvanceSecondsWhenWaiting(1, 1);
  AdvanceSecondsWhenWaiting(1, 1);
  auto resubscribes = [&] {
    std::vector<MessageData> out;
    for (auto& r : RequestsFor(c, kSubscribeFn)) {
      if (CellText(r, 54, "password").empty()) out.push_back(r);
    }
    return out;
  };
  ASSERT_TRUE(WaitUntil([&] { return resubscribes().size() >= 2; }));
  const auto requests = resubscribes();
  ASSERT_EQ(requests.size(), 2u) << "one each";
  EXPECT_EQ((std::set<std::string>{CellText(requests[0], 54, "fund_account"),
                                   CellText(requests[1], 54, "fund_account")}),
            (std::set<std::string>{"a1", "b2"}));
  for (const auto& r : {requests[0], requests[1]}) {
    EXPECT_EQ(CellText(r, 54, "position_str"), Position(41));
    std::shared_ptr<PushTask> task = manager().tasks().in_flight().Find(r.Int(12));
    ASSERT_NE(task, nullptr) << "a re-subscribe waits for its answer";
    EXPECT_EQ(task->kind, TaskKind::kResubscribe);
    EXPECT_TRUE(task->unsubscribe_done);
    EXPECT_TRUE(task->resubscribe_done);
  }
}

// Upstream lost a subscribe (an outage): its activity messages keep the
// context from ever being idle, yet the subscribe is asked again, without
// password and from the record's position, until an answer comes; an
// answered record is left alone.
TEST_F(TimerThreadTest, ASubscribeLeftUnansweredIsAskedAgainUntilItsAnswerComes) {
  SimContext& c = AddContext();
  Subscribe(c, "a1");
  Subscribe(c, "b2");
  auto request_for = [&](const std::string& account, bool with_password) {
    std::vector<MessageData> out;
    for (auto& r : RequestsFor(c, kSubscribeFn)) {
      if (CellText(r, 54, "fund_account") == account &&
          CellText(r, 54, "password").empty() != with_password) {
        out.push_back(r);
      }
    }
    return out;
  };
  auto answer = [&](const MessageData& request, const std::string& account) {
    MessageRef m = AnswerTo(request, kSubscribeFn, 33101);
    SetBody(m, {Col("position", Position(41))}, 8);
    SetBody(m, {Col("fund_account", account)}, 54);
    ASSERT_TRUE(DoReceive(c, m));
    c.TakePosted();
  };
  answer(request_for("b2", true).at(0), "b2");
  // An activity message a second on, then a pass `seconds` on in all.
  auto pass_after = [&](int64_t seconds) {
    AdvanceSecondsWhenWaiting(1, 1);
    ASSERT_TRUE(DoReceive(c, NewMessage(kActivityFn, 0)));
    clock_.AdvanceSeconds(seconds - 1);
    ASSERT_TRUE(WaitUntil([&] { return clock_.SettledWaiters() == 1; }));
  };
  pass_after(9);  // 9 s unanswered: not yet
  EXPECT_TRUE(request_for("a1", false).empty());
  // 3 s passes until it comes: on the record's own second, 11 to 13 s after a
  // send that a slow dispatcher may have made late.
  const auto asked_again = [&](size_t n) {
    pass_after(4);  // 13 s
    for (int step = 0; step < 8; ++step) {
      if (PollUntil([&] { return request_for("a1", false).size() == n; },
                    std::chrono::milliseconds(100))) {
        return true;
      }
      pass_after(3);
    }
    return PollUntil([&] { return request_for("a1", false).size() == n; });
  };
  ASSERT_TRUE(asked_again(1));
  EXPECT_EQ(CellText(request_for("a1", false)[0], 54, "position_str"), Position(41));
  pass_after(9);  // the re-subscribe went unanswered too
  ASSERT_TRUE(asked_again(2));
  answer(request_for("a1", false)[1], "a1");
  pass_after(12);
  pass_after(12);
  EXPECT_EQ(request_for("a1", false).size(), 2u) << "answered, a1 is asked no more";
  EXPECT_TRUE(request_for("b2", false).empty()) << "b2 was answered";
}

// Through an outage upstream answers nothing, and each re-subscribe is one
// more request waiting for an answer: a request left unanswered for a minute
// is ended, so the in-flight map stays small however long the outage lasts,
// an answer come too late finds no task and is left to the host, and the
// answer to the latest re-subscribe is still taken.
TEST_F(TimerThreadTest, RequestsLeftUnansweredThroughAnOutageAreEndedAfterAMinute) {
  WriteIni("log=1\nstatus=0\n");
  SimContext& c = AddContext();
  Subscribe(c, "a1");
  auto pass_after = [&](int64_t seconds) {
    AdvanceSecondsWhenWaiting(1, 1);
    ASSERT_TRUE(DoReceive(c, NewMessage(kActivityFn, 0)));
    clock_.AdvanceSeconds(seconds - 1);
    ASSERT_TRUE(WaitUntil([&] { return clock_.SettledWaiters() == 1; }));
  };
  // Over half an hour of an outage, none answered. A lost answer is asked
  // again on the record's own second, 11 to 13 s after its send; passes 3 s
  // apart until it is, as the dispatcher on a busy machine may send it late.
  size_t most_in_flight = 0;
  for (int i = 0; i < 150; ++i) {
    const size_t before = RequestsFor(c, kSubscribeFn).size();
    const auto sent_again = [&] { return RequestsFor(c, kSubscribeFn).size() == before + 1; };
    pass_after(12);
    for (int step = 0; step < 8 && !PollUntil(sent_again, std::chrono::milliseconds(100)); ++step) {
      pass_after(3);
    }
    ASSERT_TRUE(PollUntil(sent_again)) << "pass " << i << ": no re-subscribe";
    most_in_flight = std::max(most_in_flight, manager().tasks().in_flight().Size());
  }
  const std::vector<MessageData> requests = RequestsFor(c, kSubscribeFn);
  // At most one re-subscribe per 11 s: 6 in a minute, and one more at the
  // edge that the sweep (every third wake) has not come to yet.
  EXPECT_LE(most_in_flight, 7u);
  EXPECT_LE(manager().tasks().in_flight().Size(), 7u);
  EXPECT_EQ(manager().tasks().in_flight().UnansweredEnded(),
            requests.size() - manager().tasks().in_flight().Size());
  // One episode, one line, however many passes ended a request.
  auto unanswered_lines = [] {
    size_t n = 0;
    for (const auto& line : LogLines("recvlog")) {
      n += line.find("requests sent upstream got no answer within 60 s") != std::string::npos;
    }
    return n;
  };
  ASSERT_TRUE(WaitUntil([&] { return unanswered_lines() >= 1; }));
  EXPECT_EQ(unanswered_lines(), 1u);

  // Answers, late or in time, are handled as one in time: taken, given the
  // record's issue type and posted once; the latest re-subscribe's is taken
  // as ever. A late one is no longer in flight, yet still finds its task.
  const MessageData& first = requests[requests.size() - 20];
  const MessageData& last = requests.back();
  EXPECT_EQ(manager().tasks().in_flight().Find(first.Int(12)), nullptr);
  ASSERT_NE(manager().tasks().in_flight().Find(last.Int(12)), nullptr);
  c.TakePosted();  // the activity messages, passed on
  for (const MessageData* request : {&first, &last}) {
    MessageRef answer = AnswerTo(*request, kSubscribeFn, 33101);
    SetBody(answer, {Col("position", Position(41))}, 8);
    SetBody(answer, {Col("fund_account", "a1")}, 54);
    ASSERT_TRUE(DoReceive(c, answer));
    const auto posted = c.TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message.Int(53), 23) << "routed, not passed on as it came";
  }
  EXPECT_EQ(manager().tasks().in_flight().Find(last.Int(12)), nullptr);
}

TEST_F(TimerThreadTest, AQuietSubscriptionIsQueriedWithoutALogLine) {
  // No status writer: the heartbeat and the timed query are the clock's waiters.
  WriteIni("timedquery=1\nquery=10\nheart=100000\nlog=1\nstatus=0\n");
  SimContext& c = AddContext();
  Subscribe(c, "q1");
  AdvanceSecondsWhenWaiting(19, 2);  // quiet for 10 s, and on its phase within 10 more
  ASSERT_TRUE(WaitUntil([&] { return !QueryStarts(c, "q1").empty(); }));
  EXPECT_EQ(QueryStarts(c, "q1")[0], Position(42));
  const MessageData query = RequestsFor(c, kQueryFn)[0];
  std::shared_ptr<PushTask> task = manager().tasks().in_flight().Find(query.Int(12));
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->kind, TaskKind::kQuery);
  EXPECT_TRUE(task->timed_query);

  // The dispatcher logs the subscribe it sends next; the query came first.
  Subscribe(c, "q2");
  auto logged = [](const std::string& account) {
    std::vector<std::string> out;
    for (const auto& line : LogLines("recvlog")) {
      if (line.find("fund_account:[" + account + "]") != std::string::npos) out.push_back(line);
    }
    return out;
  };
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& line : logged("q2")) {
      if (line.find("PLUGIN SEND") != std::string::npos) return true;
    }
    return false;
  }));
  for (const auto& line : logged("q1")) {
    EXPECT_EQ(line.find("][  Query] "), std::string::npos) << line;
  }
}

TEST_F(TimerThreadTest, TheTimedQueryThreadStartsOncePerStart) {
  WriteIni("timedquery=1\nlog=1\nquery=20\n");
  const std::string line = std::string(timer_texts::kTimedQueryOn) + "20";
  SimContext& a = AddContext();
  SimContext& b = AddContext();
  EXPECT_TRUE(manager().workers().Running(Worker::kTimedQuery));
  // Send logs after both Loads, so its line shows how far the log has got.
  Subscribe(b, "s1");
  ASSERT_TRUE(WaitUntil([] {
    for (const auto& l : LogLines("recvlog")) {
      if (l.find("RECV SUBINFO") != std::string::npos) return true;
    }
    return false;
  }));
  EXPECT_EQ(CountLogLines("recvlog", "  Query", line), 1u);

  Unload(a);
  Unload(b);
  EXPECT_FALSE(manager().workers().Running(Worker::kTimedQuery));
  ASSERT_TRUE(Reload(a));
  EXPECT_TRUE(manager().workers().Running(Worker::kTimedQuery));
  EXPECT_TRUE(WaitUntil([&] { return CountLogLines("recvlog", "  Query", line) == 2; }));
}

}  // namespace
}  // namespace velmora::testing
