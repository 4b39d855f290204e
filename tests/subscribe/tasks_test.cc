// Tasks, the task queue and the in-flight map.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "plugin/host_entry.h"
#include "port/clock.h"
#include "subscribe/in_flight_map.h"
#include "subscribe/push_task.h"
#include "subscribe/task_channel.h"
#include "subscribe/task_queue.h"

namespace velmora {
namespace {

// Checks how push tasks take their serials and stamp their subscription's time, and how the queue
// and the in-flight map share ownership of them. Tasks are built on one entry and one
// subscription, under a manual clock that is installed before a test body runs and uninstalled
// before it is destroyed. A task refers to its entry weakly, while the queue and the map each keep
// a task alive on their own.
class TasksTest : public ::testing::Test {
 protected:
  TasksTest() { SetClockForTesting(&clock_); }
  ~TasksTest() override { SetClockForTesting(nullptr); }
  std::shared_ptr<PushTask> NewTask(TaskKind kind = TaskKind::kQuery) {
    return std::make_shared<PushTask>(kind, entry_, &sub_);
  }
  ManualClock clock_;
  std::shared_ptr<CHostEntry> entry_ = std::make_shared<CHostEntry>(nullptr, 1);
  CSubscription sub_;
};

TEST_F(TasksTest, SerialsCountDownOneByOne) {
  const int32_t first = NewTask()->serial;
  EXPECT_LT(first, -1);
  EXPECT_EQ(NewTask()->serial, first - 1);
  EXPECT_EQ(NewTask()->serial, first - 2);
  // The counter holds the serial handed out last, not the next one: if the first is -5, it reads
  // -7 after three tasks.
  EXPECT_EQ(PeekSerialCounterForTesting(), first - 2);
}

// The counter is set to where a host that has lived for months brings it;
// each case puts it back.
class SerialWrapTest : public TasksTest {
 protected:
  ~SerialWrapTest() override { SetSerialCounterForTesting(saved_); }
  const int32_t saved_ = PeekSerialCounterForTesting();
};

TEST_F(SerialWrapTest, SerialsStayNegativePastTheLowest) {
  constexpr int32_t kLowest = std::numeric_limits<int32_t>::min();
  static const struct {
    int32_t counter;
    int32_t next;
  } cases[] = {
      {-1, -2},
      {kLowest + 1, kLowest},
      {kLowest, -2},  // after 2^31 - 1 tasks: not 0 or a positive serial
  };
  for (const auto& c : cases) {
    SetSerialCounterForTesting(c.counter);
    EXPECT_EQ(NewTask()->serial, c.next) << "counter " << c.counter;
  }
}

TEST_F(SerialWrapTest, ASerialComeRoundWhileItsTaskWaitsIsPassedOver) {
  TaskChannel channel;
  SetSerialCounterForTesting(-1);
  // Sent upstream and never answered: it stays in flight.
  const std::shared_ptr<PushTask> waiting = channel.Submit(TaskKind::kSubscribe, entry_, &sub_);
  ASSERT_EQ(waiting->serial, -2);
  ASSERT_EQ(channel.queue().Pop(), waiting);
  SetSerialCounterForTesting(-1);  // the counter has come round
  const std::shared_ptr<PushTask> next = channel.Submit(TaskKind::kQuery, entry_, &sub_);
  EXPECT_EQ(next->serial, -3);
  EXPECT_EQ(channel.in_flight().Find(-2), waiting) << "the answer to -2 still finds its task";
  EXPECT_EQ(channel.in_flight().Find(-3), next);
  EXPECT_EQ(channel.queue().Pop(), next);
  EXPECT_EQ(NewTask()->serial, -4) << "the count goes on after the serial passed over";
}

TEST_F(TasksTest, EveryTaskSetsItsSubscriptionsLastTime) {
  for (char kind : {'1', '2', '3', '4', '5', '9'}) {
    // Moving the time on for each kind keeps a stamp left by the previous one from passing the
    // check.
    clock_.AdvanceSeconds(7);
    NewTask(static_cast<TaskKind>(kind));
    EXPECT_EQ(sub_.last_time.load(), clock_.NowSeconds()) << "kind " << kind;
  }
}

TEST_F(TasksTest, QueueSignalsOnlyWhenItBecomesNonEmpty) {
  TaskQueue q;
  EXPECT_EQ(q.Pop(), nullptr) << "pop on an empty queue returns at once";
  auto a = NewTask(), b = NewTask();
  q.Push(a);
  EXPECT_TRUE(q.wake_event().IsSetForTesting());
  // This wait consumes the signal, so the check after the second push can tell whether that push
  // signalled again.
  EXPECT_TRUE(q.wake_event().WaitFor(std::chrono::milliseconds(0)));
  q.Push(b);
  EXPECT_FALSE(q.wake_event().IsSetForTesting()) << "second push before a pop must not signal";
  EXPECT_EQ(q.Pop(), a);
  EXPECT_EQ(q.Pop(), b);
  EXPECT_EQ(q.Pop(), nullptr);
  q.Push(a);
  EXPECT_TRUE(q.wake_event().IsSetForTesting());
}

// Requests never wait behind saves: each lane keeps its own order, every
// request comes out before any save, and the saves are taken all at once.
TEST_F(TasksTest, RequestsComeOutBeforeTheSavesQueuedAheadOfThem) {
  static const struct {
    const char* kinds;   // pushed in this order
    const char* popped;  // Pop until empty
  } cases[] = {
      {"3331", "1333"}, {"33343", "43333"}, {"35323", "52333"}, {"3", "3"}, {"1245", "1245"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.kinds);
    TaskQueue q;
    for (const char* c = k.kinds; *c != '\0'; ++c) q.Push(NewTask(static_cast<TaskKind>(*c)));
    std::string popped;
    while (auto t = q.Pop()) popped += static_cast<char>(t->kind);
    EXPECT_EQ(popped, k.popped);
  }

  TaskQueue q;
  std::vector<std::shared_ptr<PushTask>> saves;
  for (int i = 0; i < 50; ++i) {
    saves.push_back(NewTask(TaskKind::kSavePosition));
    q.Push(saves.back());
  }
  auto query = NewTask(TaskKind::kQuery);
  q.Push(query);
  EXPECT_TRUE(q.HasSaves());
  EXPECT_EQ(q.Size(), 51u);
  EXPECT_EQ(q.PopRequest(), query) << "the request behind 50 saves comes first";
  EXPECT_EQ(q.PopRequest(), nullptr) << "a save is never a request";
  TaskQueue::Lane taken = q.TakeSaves();
  EXPECT_TRUE(std::equal(taken.begin(), taken.end(), saves.begin(), saves.end()))
      << "every save, in order";
  EXPECT_FALSE(q.HasSaves());
  EXPECT_EQ(q.Pop(), nullptr);
  EXPECT_TRUE(q.TakeSaves().empty());
}

TEST_F(TasksTest, InFlightPutOfADuplicateSerialDropsTheOlderTask) {
  InFlightMap map;
  auto older = NewTask();
  auto newer = NewTask();
  // The constructor gives distinct serials, so the clash has to be forced.
  newer->serial = older->serial;
  std::weak_ptr<PushTask> watch = older;
  map.Put(older);
  // The map must hold the last reference, or the older task could not expire.
  older.reset();
  map.Put(newer);
  EXPECT_TRUE(watch.expired()) << "the older task is destroyed";
  EXPECT_EQ(map.Find(newer->serial), newer);
  EXPECT_EQ(map.Size(), 1u);
}

TEST_F(TasksTest, InFlightFindTakeAndRemove) {
  InFlightMap map;
  auto t = NewTask();
  EXPECT_EQ(map.Find(t->serial), nullptr);
  map.Put(t);
  EXPECT_TRUE(map.Holds(t.get()));
  EXPECT_EQ(map.Take(t->serial), t);
  EXPECT_EQ(map.Take(t->serial), nullptr) << "a second answer finds nothing";
  map.Remove(t.get());  // no longer there: nothing happens
  map.Put(t);
  map.Remove(t.get());
  EXPECT_FALSE(map.Holds(t.get()));
  EXPECT_EQ(map.Size(), 0u);
}

TEST_F(TasksTest, QueuedTaskOutlivesItsRemovalFromTheMap) {
  InFlightMap map;
  TaskQueue q;
  auto t = NewTask();
  map.Put(t);
  q.Push(t);
  const PushTask* raw = t.get();
  t.reset();
  // The queue's reference keeps the task alive here, so the raw pointer is still valid.
  map.Remove(raw);
  auto popped = q.Pop();
  ASSERT_NE(popped, nullptr);
  EXPECT_FALSE(map.Holds(popped.get())) << "the dispatcher sees the task is no longer owned";
}

// Only a request sent upstream and unanswered for kUnansweredMillis is
// ended: a task still queued, or waiting for a token, has sent nothing and
// waits as long as it must.
TEST_F(TasksTest, InFlightEndsOnlyRequestsSentAndUnansweredTooLong) {
  static const struct {
    const char* name;
    int64_t sent_ago;  // -1: not sent
    bool ended;
  } cases[] = {
      {"not sent", -1, false},
      {"sent just now", 0, false},
      {"sent a millisecond short of the bound", kUnansweredMillis - 1, false},
      {"sent the bound ago", kUnansweredMillis, true},
      {"sent an hour ago", 3600000, true},
  };
  const int64_t now = 10000000;
  for (const auto& k : cases) {
    InFlightMap map;
    auto kept = NewTask();  // sent now: never ended here
    kept->sent_millis.store(now);
    map.Put(kept);
    auto t = NewTask();
    if (k.sent_ago >= 0) t->sent_millis.store(now - k.sent_ago);
    map.Put(t);
    EXPECT_EQ(map.EndUnanswered(now), k.ended ? 1u : 0u) << k.name;
    EXPECT_EQ(map.Holds(t.get()), !k.ended) << k.name;
    EXPECT_TRUE(map.Holds(kept.get())) << k.name;
    EXPECT_EQ(map.Size(), k.ended ? 1u : 2u) << k.name;
    EXPECT_EQ(map.UnansweredEnded(), k.ended ? 1u : 0u) << k.name;
    // Its answer, however late, still claims it once.
    EXPECT_EQ(map.Take(t->serial), t) << k.name;
    EXPECT_EQ(map.Take(t->serial), nullptr) << k.name;
  }
}

// The ended tasks kept for late answers are bounded: those sent first go
// first, and for good, whatever their serials (here the latest sent has the
// highest).
TEST_F(TasksTest, InFlightKeepsABoundedNumberOfEndedTasks) {
  InFlightMap map;
  std::vector<std::shared_ptr<PushTask>> tasks;
  for (size_t i = 0; i < kEndedTasksKept + 10; ++i) {
    tasks.push_back(NewTask());
    tasks.back()->serial = -1000 + static_cast<int32_t>(i);
    tasks.back()->sent_millis.store(static_cast<int64_t>(i));
    map.Put(tasks.back());
  }
  std::weak_ptr<PushTask> oldest = tasks.front();
  std::weak_ptr<PushTask> latest = tasks.back();
  const int32_t oldest_serial = tasks.front()->serial;
  const int32_t latest_serial = tasks.back()->serial;
  tasks.clear();
  EXPECT_EQ(map.EndUnanswered(kUnansweredMillis + 1000), kEndedTasksKept + 10);
  EXPECT_EQ(map.Size(), 0u);
  EXPECT_EQ(map.UnansweredEnded(), kEndedTasksKept + 10);
  EXPECT_TRUE(oldest.expired()) << "past the bound an ended task is freed";
  EXPECT_EQ(map.Take(oldest_serial), nullptr);
  EXPECT_FALSE(latest.expired());
  EXPECT_NE(map.Take(latest_serial), nullptr);
  map.ResetUnansweredCount();
  EXPECT_EQ(map.UnansweredEnded(), 0u);
  map.Clear();
}

TEST_F(TasksTest, TaskOfADestroyedEntryIsStale) {
  auto t = NewTask();
  entry_.reset();
  EXPECT_EQ(t->entry.lock(), nullptr);
}

}  // namespace
}  // namespace velmora
