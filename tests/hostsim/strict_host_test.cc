// The strict host's settings: Prepare keeping tags, injected faults (their
// outcomes, counts and determinism) and the counters under many threads.
#include "hostsim/strict_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hostsim/sim_host.h"
#include "plugin/protocol.h"

namespace velmora::hostsim {
namespace {

// Injected-fault counts, faults still pending from FailNextHostCalls and the count of poisoned
// calls belong to no context and outlast one, so they are reset on both sides of each test. The
// strictness is changed only through ScopedHostStrictness, which puts the earlier settings back
// when its scope ends.
class StrictHostTest : public ::testing::Test {
 protected:
  StrictHostTest() { ResetHostCounters(); }
  ~StrictHostTest() override { ResetHostCounters(); }
};

HostStrictness KeepTags() {
  HostStrictness s;
  s.keep_tags_on_prepare = true;
  return s;
}

// Leaves the other settings at their defaults, so injected faults are all that is strict. The seed
// decides which calls fail, the rate how many.
HostStrictness FaultRate(double rate, uint64_t seed = 1) {
  HostStrictness s;
  s.fault_rate = rate;
  s.seed = seed;
  return s;
}

// A reply with two tags besides the function id, so that Prepare has a reply flag to clear and
// tags to keep or drop. CallFailed also serializes it as the image for LoadBuffer.
MessageData AnswerWithBody() {
  MessageData d;
  d.is_reply = true;
  d.fields[tag::kFunctionId] = {Item::Int(620001)};
  d.fields[tag::kSerial] = {Item::Int(41)};
  d.fields[tag::kBody] = {Item::Raw("body")};
  return d;
}

TEST_F(StrictHostTest, PrepareKeepsEveryOtherTagOnlyWhenStrict) {
  const struct {
    bool keep;
    // Compared as a sequence, so the tags must stand in the order in which the fields iterate.
    std::vector<int> tags_after;
  } kCases[] = {
      {false, {tag::kFunctionId}},
      {true, {tag::kFunctionId, tag::kSerial, tag::kBody}},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.keep ? "keeping tags" : "kind");
    ScopedHostStrictness strict(k.keep ? KeepTags() : HostStrictness());
    MessageRef m = SimMessage::New(AnswerWithBody());
    EXPECT_EQ(m->Prepare(0, 338330), 0);
    const MessageData d = m->Snapshot();
    std::vector<int> tags;
    for (const auto& [tag, items] : d.fields) tags.push_back(tag);
    EXPECT_EQ(tags, k.tags_after);
    // The new id takes the place of 620001 instead of joining it, with or without kept tags.
    EXPECT_EQ(d.fields.at(tag::kFunctionId), std::vector<Item>{Item::Int(338330)});
    EXPECT_FALSE(d.is_reply) << "a prepared message is a request";
    if (k.keep) {
      EXPECT_EQ(d.fields.at(tag::kSerial), std::vector<Item>{Item::Int(41)});
    }
  }
}

TEST_F(StrictHostTest, ScopedStrictnessRestoresThePreviousOne) {
  // These values differ from what KeepTags sets, so inner settings left in force, or a fall back
  // to the defaults, would show in the checks at the end.
  HostStrictness outer = FaultRate(0.5, 99);
  outer.poison_after_unload = true;
  ScopedHostStrictness a(outer);
  {
    ScopedHostStrictness b(KeepTags());
    EXPECT_TRUE(CurrentHostStrictness().keep_tags_on_prepare);
    // The inner settings replace the outer ones as a whole: the outer rate of 0.5 does not show
    // through.
    EXPECT_EQ(CurrentHostStrictness().fault_rate, 0.0);
  }
  const HostStrictness now = CurrentHostStrictness();
  EXPECT_FALSE(now.keep_tags_on_prepare);
  EXPECT_TRUE(now.poison_after_unload);
  EXPECT_EQ(now.fault_rate, 0.5);
  EXPECT_EQ(now.seed, 99u);
}

// One call of each kind that can fail; true when it failed the way a failed
// call fails.
bool CallFailed(HostCall call, SimContext& context) {
  // The set-up avoids the calls that can fail: SimMessage::New instead of CreateMessage, Snapshot
  // and Serialize instead of GetBuffer. Otherwise it could use up a pending fault meant for the
  // call under test and upset the exact counts.
  const MessageRef source = SimMessage::New(AnswerWithBody());
  const std::string image = source->Snapshot().Serialize();
  switch (call) {
    case HostCall::kCreateMessage: {
      IHostMessage* m = context.CreateMessage();
      if (m == nullptr) return true;
      // Taking a reference and dropping it lets the new object go, so a successful call leaves
      // nothing alive in the context.
      m->AddRef();
      m->Release();
      return false;
    }
    case HostCall::kCreatePacker: {
      IPacker* p = context.CreatePacker(32);
      if (p == nullptr) return true;
      p->AddRef();
      p->Release();
      return false;
    }
    case HostCall::kGetBuffer: {
      // Neither zero nor a possible length, so a failed GetBuffer that left the length untouched
      // would be noticed.
      int length = -7;
      const void* got = source->GetBuffer(&length);
      EXPECT_EQ(got == nullptr, length == 0) << "a failed GetBuffer gives no length either";
      return got == nullptr;
    }
    case HostCall::kLoadBuffer: {
      MessageRef m = SimMessage::New(AnswerWithBody());
      // Tag 99 is not in the image. A successful load must therefore replace the old fields, not
      // merge into them, and a failed one has something to clear.
      m->GetField(99)->SetInt(1, 0);
      if (m->LoadBuffer(image.data(), static_cast<int>(image.size())) == 0) {
        EXPECT_EQ(m->Snapshot().fields, AnswerWithBody().fields);
        return false;
      }
      EXPECT_TRUE(m->Snapshot().fields.empty()) << "a failed LoadBuffer leaves the message empty";
      return true;
    }
  }
  return false;
}

// A kind without a case here reads as 0, so a new HostCall needs a case here, in CallFailed and in
// Name, and a place in kCalls.
uint64_t CountOf(const HostFaultCounts& c, HostCall call) {
  switch (call) {
    case HostCall::kCreateMessage:
      return c.create_message;
    case HostCall::kCreatePacker:
      return c.create_packer;
    case HostCall::kGetBuffer:
      return c.get_buffer;
    case HostCall::kLoadBuffer:
      return c.load_buffer;
  }
  return 0;
}

constexpr HostCall kCalls[] = {HostCall::kCreateMessage, HostCall::kCreatePacker,
                               HostCall::kGetBuffer, HostCall::kLoadBuffer};

const char* Name(HostCall call) {
  switch (call) {
    case HostCall::kCreateMessage:
      return "CreateMessage";
    case HostCall::kCreatePacker:
      return "CreatePacker";
    case HostCall::kGetBuffer:
      return "GetBuffer";
    case HostCall::kLoadBuffer:
      return "LoadBuffer";
  }
  return "?";
}

TEST_F(StrictHostTest, FailNextFailsExactlyThatManyCallsOfThatKindAndCountsThem) {
  for (HostCall call : kCalls) {
    SCOPED_TRACE(Name(call));
    ResetHostCounters();
    SimContext context;
    FailNextHostCalls(call, 2);
    std::string pattern;
    for (int i = 0; i < 4; ++i) {
      // Every round calls all four kinds, so the due faults must pass over the other three. The
      // chosen kind fails in rounds one and two and works in three and four, giving "FF..".
      for (HostCall each : kCalls) {
        const bool failed = CallFailed(each, context);
        if (each == call) {
          pattern += failed ? 'F' : '.';
        } else {
          EXPECT_FALSE(failed) << Name(each) << " failed too";
        }
      }
    }
    EXPECT_EQ(pattern, "FF..");
    const HostFaultCounts counts = InjectedFaults();
    EXPECT_EQ(CountOf(counts, call), 2u);
    // With two faults already found under the chosen kind, a total of two leaves none for the
    // others.
    EXPECT_EQ(counts.Total(), 2u);
  }
}

TEST_F(StrictHostTest, FailNextReplacesWhatWasPendingAndResetForgetsIt) {
  SimContext context;
  FailNextHostCalls(HostCall::kCreatePacker, 5);
  // If the numbers added up, six faults would be due and the second call below would fail too.
  FailNextHostCalls(HostCall::kCreatePacker, 1);
  EXPECT_TRUE(CallFailed(HostCall::kCreatePacker, context));
  EXPECT_FALSE(CallFailed(HostCall::kCreatePacker, context));
  FailNextHostCalls(HostCall::kCreatePacker, 3);
  ResetHostCounters();
  EXPECT_FALSE(CallFailed(HostCall::kCreatePacker, context));
  // The reset clears the count as well as the three pending faults: the one failure before it is
  // gone from the total.
  EXPECT_EQ(InjectedFaults().Total(), 0u);
}

// Which of 64 calls of each kind fail at `rate` with `seed`.
std::string FailurePattern(double rate, uint64_t seed, HostCall call) {
  // Each run sets the strictness anew, and the sequence of faults must begin again with it; if it
  // carried on from the run before, two runs with one seed could not match.
  ScopedHostStrictness strict(FaultRate(rate, seed));
  SimContext context;
  std::string pattern;
  for (int i = 0; i < 64; ++i) pattern += CallFailed(call, context) ? 'F' : '.';
  return pattern;
}

TEST_F(StrictHostTest, RateFaultsFollowTheSeedAndTheRate) {
  for (HostCall call : kCalls) {
    SCOPED_TRACE(Name(call));
    const std::string once = FailurePattern(0.25, 7, call);
    EXPECT_EQ(FailurePattern(0.25, 7, call), once) << "the same seed fails the same calls";
    EXPECT_NE(FailurePattern(0.25, 8, call), once) << "another seed, other calls";
    // The ends of the range are exact: rate 0 fails none of the 64 calls and rate 1 fails all of
    // them.
    EXPECT_EQ(FailurePattern(0, 7, call), std::string(64, '.'));
    EXPECT_EQ(FailurePattern(1, 7, call), std::string(64, 'F'));
  }
}

// Which of 32 calls fail inside a FaultKeyScope with `key`, after
// `calls_before` unkeyed calls of the same kind on this thread.
std::string KeyedPattern(HostCall call, uint64_t key, int calls_before) {
  SimContext context;
  for (int i = 0; i < calls_before; ++i) CallFailed(call, context);
  FaultKeyScope scope(key);
  std::string pattern;
  for (int i = 0; i < 32; ++i) pattern += CallFailed(call, context) ? 'F' : '.';
  return pattern;
}

TEST_F(StrictHostTest, KeyedFaultsFollowTheKeyNotTheCallsBefore) {
  ScopedHostStrictness strict(FaultRate(0.3, 7));
  for (HostCall call : kCalls) {
    SCOPED_TRACE(Name(call));
    const std::string keyed = KeyedPattern(call, 41, 0);
    EXPECT_EQ(KeyedPattern(call, 41, 13), keyed) << "unkeyed calls before change nothing";
    std::string on_thread;
    std::thread([&] { on_thread = KeyedPattern(call, 41, 5); }).join();
    EXPECT_EQ(on_thread, keyed) << "nor does the thread";
    EXPECT_NE(KeyedPattern(call, 42, 0), keyed) << "another key, other calls";
  }
}

TEST_F(StrictHostTest, AKeyScopeEndsWhereItWasAndNestedScopesRestoreTheOuter) {
  ScopedHostStrictness strict(FaultRate(0.3, 7));
  SimContext context;
  const HostCall call = HostCall::kCreateMessage;
  auto pattern = [&](int calls) {
    std::string p;
    for (int i = 0; i < calls; ++i) p += CallFailed(call, context) ? 'F' : '.';
    return p;
  };
  // The unkeyed sequence goes on after a scope as if the scope's calls had
  // not been made.
  const std::string plain = FailurePattern(0.3, 7, call).substr(0, 40);
  ResetHostCounters();
  std::string unkeyed = pattern(20);
  {
    FaultKeyScope scope(5);
    pattern(9);
  }
  unkeyed += pattern(20);
  EXPECT_EQ(unkeyed, plain);
  // An inner scope leaves the outer's count where it was.
  std::string outer;
  {
    FaultKeyScope scope(5);
    outer = pattern(10);
    {
      FaultKeyScope inner(6);
      pattern(7);
    }
    outer += pattern(10);
  }
  EXPECT_EQ(outer, KeyedPattern(call, 5, 0).substr(0, 20));
}

TEST_F(StrictHostTest, TheRateIsKeptOverManyCallsAndEveryFaultIsCounted) {
  const double kRates[] = {0.01, 0.25, 0.5};
  for (double rate : kRates) {
    SCOPED_TRACE(rate);
    ResetHostCounters();
    ScopedHostStrictness strict(FaultRate(rate, 3));
    SimContext context;
    constexpr int kCallsEach = 4000;
    // Indexed by the value of the HostCall, not by its place in kCalls, so the four values must
    // lie within 0 to 3.
    uint64_t failed[4] = {};
    for (int i = 0; i < kCallsEach; ++i) {
      for (HostCall call : kCalls) failed[static_cast<int>(call)] += CallFailed(call, context);
    }
    const HostFaultCounts counts = InjectedFaults();
    for (HostCall call : kCalls) {
      EXPECT_EQ(CountOf(counts, call), failed[static_cast<int>(call)]) << Name(call);
      // The count above must match exactly, while the share of failures may stray. At rate 0.5 the
      // margin is 0.03 + 0.05 = 0.08, which allows about 1680 to 2320 failures in 4000 calls.
      EXPECT_NEAR(static_cast<double>(failed[static_cast<int>(call)]) / kCallsEach, rate,
                  0.03 + rate * 0.1)
          << Name(call);
    }
  }
}

TEST_F(StrictHostTest, CreateUnpackerAndPostMessageNeverFail) {
  // At rate 1 every call open to faults fails, so 50 successes in a row show that these two are
  // exempt.
  ScopedHostStrictness strict(FaultRate(1));
  SimContext context;
  const std::string row = PackOneRow({Col("n", 1)});
  for (int i = 0; i < 50; ++i) {
    IUnpacker* u = context.CreateUnpacker(row.data(), static_cast<int>(row.size()));
    ASSERT_NE(u, nullptr);
    u->AddRef();
    u->Release();
    // The temporary message lives until the whole expression ends, so the pointer is valid during
    // the call. SimMessage::New makes it because CreateMessage would return null at this rate.
    EXPECT_EQ(context.PostMessage(SimMessage::New(AnswerWithBody()).get()), 0);
  }
  EXPECT_EQ(context.PostedCount(), 50u);
  EXPECT_EQ(InjectedFaults().Total(), 0u);
}

TEST_F(StrictHostTest, TheContextSwitchesStillWorkAndAreNotCountedAsInjected) {
  SimContext context;
  context.SetCreateMessageFails(true);
  context.SetCreatePackerFails(true);
  // Due while the switch is on as well. The switched failure must not use it up, so it is still
  // there for the first CreateMessage after the switch is off, and only that one is counted.
  FailNextHostCalls(HostCall::kCreateMessage, 1);
  EXPECT_TRUE(CallFailed(HostCall::kCreateMessage, context));
  EXPECT_TRUE(CallFailed(HostCall::kCreatePacker, context));
  EXPECT_EQ(InjectedFaults().Total(), 0u);
  context.SetCreateMessageFails(false);
  context.SetCreatePackerFails(false);
  EXPECT_TRUE(CallFailed(HostCall::kCreateMessage, context)) << "the pending fault is still due";
  EXPECT_FALSE(CallFailed(HostCall::kCreatePacker, context));
  EXPECT_EQ(InjectedFaults().create_message, 1u);
}

// ---- Many threads

constexpr int kThreads = 6;

// Returns only after every thread has ended, so a body may capture the caller's locals by
// reference and the caller reads final counts.
void RunThreads(const std::function<void(int)>& body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
  for (std::thread& t : threads) t.join();
}

TEST_F(StrictHostTest, FailNextFromManyThreadsFailsExactlyThatManyCalls) {
  SimContext context;
  constexpr int kEach = 300;
  constexpr int kDue = 500;
  // Six threads make 1800 calls, more than the 500 faults due, so all of them are used up. A fault
  // taken twice or lost between threads would change the number of nulls.
  FailNextHostCalls(HostCall::kCreateMessage, kDue);
  std::atomic<int> nulls{0};
  RunThreads([&](int) {
    for (int i = 0; i < kEach; ++i) nulls += CallFailed(HostCall::kCreateMessage, context);
  });
  EXPECT_EQ(nulls.load(), kDue);
  EXPECT_EQ(InjectedFaults().create_message, static_cast<uint64_t>(kDue));
}

TEST_F(StrictHostTest, RateFaultsFromManyThreadsAreAllCounted) {
  ScopedHostStrictness strict(FaultRate(0.3, 11));
  SimContext context;
  std::atomic<uint64_t> failed{0};
  RunThreads([&](int t) {
    // Threads 0 and 4 share one kind and 1 and 5 another, so both shared and separate counters are
    // under load.
    const HostCall call = kCalls[t % 4];
    for (int i = 0; i < 400; ++i) failed += CallFailed(call, context);
  });
  EXPECT_EQ(InjectedFaults().Total(), failed.load());
  // Without this, a run in which nothing failed would pass as 0 equal to 0.
  EXPECT_GT(failed.load(), 0u);
}

TEST_F(StrictHostTest, PoisonedCallsFromManyThreadsAreAllCounted) {
  HostStrictness s;
  s.poison_after_unload = true;
  ScopedHostStrictness strict(s);
  SimContext context;
  constexpr int kCallsEach = 500;
  std::vector<IHostMessage*> messages;
  for (int t = 0; t < kThreads; ++t) {
    // Made and referenced before the context is marked, so these calls stay out of the count.
    messages.push_back(context.CreateMessage());
    messages.back()->AddRef();
  }
  context.MarkUnloaded();
  RunThreads([&](int t) {
    for (int i = 0; i < kCallsEach; ++i) messages[static_cast<size_t>(t)]->GetField(5);
    context.GetSender();
  });
  // Each thread makes 500 GetField calls and one GetSender: 6 * 501 = 3006. The check comes before
  // the releases below, since releasing a message of a poisoned context is counted too.
  EXPECT_EQ(PoisonedCalls(), static_cast<uint64_t>(kThreads) * (kCallsEach + 1));
  for (IHostMessage* m : messages) m->Release();
}

TEST_F(StrictHostTest, ObjectsComeAndGoWhileTheContextIsPoisoned) {
  HostStrictness s;
  s.poison_after_unload = true;
  ScopedHostStrictness strict(s);
  SimContext context;
  constexpr int kRoundsAfter = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&context] {
      for (int i = 0, after = 0; after < kRoundsAfter; ++i) {
        // Read before the round's first call. A round that the marking interrupts may add some
        // counted calls but not to `after`, which is why the final check is a lower bound, 6 * 50
        // * 5 = 1500.
        const bool poisoned = context.poisoned();
        IHostMessage* m = context.CreateMessage();
        m->AddRef();
        m->GetField(5)->SetInt(i, 0);
        m->Release();
        after += poisoned ? 1 : 0;
      }
    });
  }
  // The threads loop until they have seen 50 poisoned rounds, so the marking must come before the
  // joins or they would never end.
  context.MarkUnloaded();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(context.LiveObjectsMade(), 0u);
  // Five calls a round, every one counted in a round begun after the poisoning.
  EXPECT_GE(PoisonedCalls(), static_cast<uint64_t>(kThreads) * kRoundsAfter * 5);
}

}  // namespace
}  // namespace velmora::hostsim
