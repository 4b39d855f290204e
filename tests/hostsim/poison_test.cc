// Calls after UnLoad: what MarkUnloaded poisons, that every call through a
// poisoned context, sender, message, field, packer or unpacker is counted
// once and still works, and what stays clean (objects of other makers,
// objects made after Revive, everything while poisoning is off).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hostsim/sim_host.h"
#include "hostsim/strict_host.h"

namespace velmora::hostsim {
namespace {

// Only the poisoning flag is set here; the other strictness settings keep the defaults of a fresh
// HostStrictness.
HostStrictness Poisoning(bool on) {
  HostStrictness s;
  s.poison_after_unload = on;
  return s;
}

// The column order matters to the case table: "n" is column 0 and "s" is column 1, which is what
// the FindColumn step expects.
std::string OneRow() { return PackOneRow({Col("n", 7), Col("s", "text")}); }

// The address is printed with %p because its text differs between platforms, and the expected
// report must match the host's own text. The leading space is part of the result, so callers
// append it straight after a word.
std::string At(const SimContext& context) {
  char text[32];
  std::snprintf(text, sizeof text, " %p", static_cast<const void*>(&context));
  return text;
}

// Builds the tail of a report line for an object the context made, such as " of context 0x1234";
// callers put the call and the kind of object in front.
std::string Of(const SimContext& context) { return " of context" + At(context); }

// Gives back an object that a case made while its context was poisoned.
template <typename T>
void Free(T* object) {
  // A creation step that failed leaves its pointer null, and the clean-up still runs after the
  // failed expectation.
  if (object == nullptr) return;
  // A created object starts with no reference, so Release alone would have nothing to drop. AddRef
  // takes the count from 0 to 1 and Release brings it back to 0, which destroys the object. While
  // the object is poisoned both calls are counted, so expectations on the counters must come
  // before this or after a reset.
  object->AddRef();
  object->Release();
}

// A context with a message, packer and unpacker it made, each held once,
// and a message it did not make.
class PoisonTest : public ::testing::Test {
 public:  // for the case table's steps
  // Poisoning is switched on before any object exists, but nothing is poisoned yet: each test
  // calls MarkUnloaded itself when its set-up is done.
  PoisonTest() : strict_(Poisoning(true)) {
    // The counters are shared by the whole process, so what an earlier test left in them has to go
    // first.
    ResetHostCounters();
    message = context.CreateMessage();
    packer = context.CreatePacker(32);
    unpacker = context.CreateUnpacker(row.data(), static_cast<int>(row.size()));
    // Brings each count from 0 to 1. The table relies on this: a further AddRef must return 2, and
    // the Release that follows it must return 1.
    message->AddRef();
    packer->AddRef();
    unpacker->AddRef();
    // The field pointers are fetched while the context is still clean. A step can then call a
    // field directly without a GetField on the poisoned message, which would be counted as a
    // second call.
    text_field = message->GetField(10);
    int_field = message->GetField(11);
    raw_field = message->GetField(54);
    text_field->SetStr("route", 0);
    int_field->SetInt(5, 0);
    raw_field->SetRaw("ab", 2);
    // This value is the mark that the LoadBuffer step looks for after copying the image of this
    // message into the context's own.
    other->GetField(5)->SetInt(620001, 0);
  }
  // The body runs before the members are destroyed, so the context is still alive when its objects
  // are released. In most tests these releases are poisoned calls themselves, hence the reset
  // after them, which keeps them out of the next test.
  ~PoisonTest() override {
    message->Release();
    packer->Release();
    unpacker->Release();
    ResetHostCounters();
  }

  // Declared before the context so that it is constructed first and destroyed last; the setting
  // then covers the context's whole life.
  ScopedHostStrictness strict_;
  const std::string row = OneRow();
  SimContext context;
  IHostMessage* message = nullptr;
  IPacker* packer = nullptr;
  IUnpacker* unpacker = nullptr;
  IMessageField* text_field = nullptr;
  IMessageField* int_field = nullptr;
  IMessageField* raw_field = nullptr;
  // Carries the buffer from the preparing step of the FreePackBuf case to the counted one.
  void* pack_buffer = nullptr;
  // The creation steps leave their result here because the table's lambdas capture nothing and
  // share state only through the fixture.
  IHostMessage* made_message = nullptr;
  IPacker* made_packer = nullptr;
  IUnpacker* made_unpacker = nullptr;
  // Made without a context, so it can be passed as an argument to a poisoned call without adding a
  // count of its own.
  MessageRef other = SimMessage::New();
};

// The cases run in table order on one fixture, and state carries over from one to the next. Reads
// of the fields come before the writes that change them, and the packer steps form one complete
// pack. Moving a case can therefore break a later one.
TEST_F(PoisonTest, EveryCallThroughTheContextAndWhatItMadeIsCountedOnceAndStillWorks) {
  using Step = std::function<bool(PoisonTest&)>;
  const struct {
    // With the address and a line break added, this is the exact report expected, so its wording
    // must match the host's letter for letter.
    const char* call;  // the description, less the context
    Step before;       // run first, not counted
    Step run;          // the call; true when it did what it does unpoisoned
    // Calls made here may be poisoned too; they do no harm because the counters are reset before
    // the next case is run.
    std::function<void(PoisonTest&)> after = nullptr;  // gives back what it made
  } kCases[] = {
      // The context and its sender.
      {"CreateMessage on context", nullptr,
       [](PoisonTest& t) {
         t.made_message = t.context.CreateMessage();
         return t.made_message != nullptr;
       },
       [](PoisonTest& t) { Free(t.made_message); }},
      {"CreatePacker on context", nullptr,
       [](PoisonTest& t) {
         t.made_packer = t.context.CreatePacker(32);
         return t.made_packer != nullptr;
       },
       [](PoisonTest& t) { Free(t.made_packer); }},
      {"CreateUnpacker on context", nullptr,
       [](PoisonTest& t) {
         t.made_unpacker = t.context.CreateUnpacker(t.row.data(), static_cast<int>(t.row.size()));
         return t.made_unpacker != nullptr;
       },
       [](PoisonTest& t) { Free(t.made_unpacker); }},
      {"GetSender on context", nullptr,
       [](PoisonTest& t) { return t.context.GetSender() == &t.context.sender(); }},
      {"PostMessage on context", nullptr,
       [](PoisonTest& t) {
         // The count of 1 holds because this is the first post on this context. Reading
         // PostedCount is not a counted call, or the total would be 2.
         return t.context.PostMessage(t.other.get()) == 0 && t.context.PostedCount() == 1;
       }},
      {"SendRequest on the sender of context", nullptr,
       [](PoisonTest& t) {
         // The sender is reached through sender(), not GetSender(), since the latter is a counted
         // call on a poisoned context and would make two.
         return t.context.sender().SendRequest(t.other.get(), 0, 257) == 0 &&
                t.context.sender().RequestCount() == 1;
       }},
      // The message and its fields.
      {"AddRef on a message of context", nullptr,
       [](PoisonTest& t) { return t.message->AddRef() == 2; },
       [](PoisonTest& t) { t.message->Release(); }},
      {"Release on a message of context", [](PoisonTest& t) { return t.message->AddRef() == 2; },
       [](PoisonTest& t) { return t.message->Release() == 1; }},
      {"GetField on a message of context", nullptr,
       [](PoisonTest& t) { return t.message->GetField(10) == t.text_field; }},
      {"GetStr through a field of a message of context", nullptr,
       [](PoisonTest& t) { return std::strcmp(t.text_field->GetStr(0), "route") == 0; }},
      {"GetInt through a field of a message of context", nullptr,
       [](PoisonTest& t) { return t.int_field->GetInt(0) == 5; }},
      {"GetRaw through a field of a message of context", nullptr,
       [](PoisonTest& t) {
         int length = 0;
         // The length of 2 comes from the "ab" stored by the constructor, so this case has to stay
         // ahead of the one that writes "xyz".
         const void* raw = t.raw_field->GetRaw(&length, 0);
         return raw != nullptr && length == 2;
       }},
      {"SetStr through a field of a message of context", nullptr,
       [](PoisonTest& t) { return t.text_field->SetStr("again", 0) == 0; }},
      {"SetInt through a field of a message of context", nullptr,
       [](PoisonTest& t) { return t.int_field->SetInt(6, 0) == 0; }},
      {"SetRaw through a field of a message of context", nullptr,
       [](PoisonTest& t) { return t.raw_field->SetRaw("xyz", 3) == 0; }},
      {"GetBuffer on a message of context", nullptr,
       [](PoisonTest& t) {
         int length = 0;
         return t.message->GetBuffer(&length) != nullptr && length > 0;
       }},
      {"LoadBuffer on a message of context", nullptr,
       [](PoisonTest& t) {
         // The image is taken from the clean message, so building it adds nothing to the count.
         const std::string image = t.other->Snapshot().Serialize();
         // Field 5 is read through a snapshot because GetField and GetInt on the poisoned message
         // would each be counted. Finding 620001 there shows that the load really took effect.
         return t.message->LoadBuffer(image.data(), static_cast<int>(image.size())) == 0 &&
                static_cast<SimMessage*>(t.message)->Snapshot().Int(5) == 620001;
       }},
      {"Prepare on a message of context", nullptr,
       [](PoisonTest& t) { return t.message->Prepare(0, 1) == 0; }},
      {"ChangeToReply on a message of context", nullptr,
       [](PoisonTest& t) { return t.message->ChangeToReply() == 0; }},
      {"ResetField on a message of context", nullptr,
       [](PoisonTest& t) { return t.message->ResetField(5) == 0; }},
      // The packer, in the order of a set being packed.
      {"AddRef on a packer of context", nullptr,
       [](PoisonTest& t) { return t.packer->AddRef() == 2; },
       [](PoisonTest& t) { t.packer->Release(); }},
      {"Release on a packer of context", [](PoisonTest& t) { return t.packer->AddRef() == 2; },
       [](PoisonTest& t) { return t.packer->Release() == 1; }},
      {"BeginPack on a packer of context", nullptr,
       [](PoisonTest& t) { return t.packer->BeginPack() == 0; }},
      {"AddField on a packer of context", nullptr,
       [](PoisonTest& t) { return t.packer->AddField("a", 'S', 255, 4) == 0; }},
      {"AddStr on a packer of context", nullptr,
       [](PoisonTest& t) { return t.packer->AddStr("s") == 0; }},
      {"AddInt on a packer of context", nullptr,
       [](PoisonTest& t) { return t.packer->AddInt(1) == 0; }},
      {"AddChar on a packer of context", nullptr,
       [](PoisonTest& t) { return t.packer->AddChar('c') == 0; }},
      {"AddRaw on a packer of context", nullptr,
       [](PoisonTest& t) { return t.packer->AddRaw("r", 1) == 0; }},
      {"EndPack on a packer of context", nullptr,
       [](PoisonTest& t) { return t.packer->EndPack() == 0; }},
      {"GetPackBuf on a packer of context", nullptr,
       [](PoisonTest& t) { return t.packer->GetPackBuf() != nullptr; }},
      {"GetPackLen on a packer of context", nullptr,
       [](PoisonTest& t) { return t.packer->GetPackLen() > 0; }},
      {"FreePackBuf on a packer of context",
       [](PoisonTest& t) {
         // GetPackBuf is a counted call, so it is made ahead of the reset, and FreePackBuf is left
         // as the one call measured. The buffer exists because EndPack ran in an earlier case.
         t.pack_buffer = t.packer->GetPackBuf();
         return true;
       },
       [](PoisonTest& t) { return t.packer->FreePackBuf(t.pack_buffer) == 0; }},
      // The unpacker.
      {"AddRef on an unpacker of context", nullptr,
       [](PoisonTest& t) { return t.unpacker->AddRef() == 2; },
       [](PoisonTest& t) { t.unpacker->Release(); }},
      {"Release on an unpacker of context", [](PoisonTest& t) { return t.unpacker->AddRef() == 2; },
       [](PoisonTest& t) { return t.unpacker->Release() == 1; }},
      {"FindColumn on an unpacker of context", nullptr,
       [](PoisonTest& t) { return t.unpacker->FindColumn("s") == 1; }},
      {"GetStr on an unpacker of context", nullptr,
       [](PoisonTest& t) { return std::strcmp(t.unpacker->GetStr("s"), "text") == 0; }},
      {"GetChar on an unpacker of context", nullptr,
       [](PoisonTest& t) { return t.unpacker->GetChar("s") == 't'; }},
      {"GetDouble on an unpacker of context", nullptr,
       [](PoisonTest& t) { return t.unpacker->GetDouble("n") == 7.0; }},
      {"GetInt on an unpacker of context", nullptr,
       [](PoisonTest& t) { return t.unpacker->GetInt("n") == 7; }},
      {"GetRowCount on an unpacker of context", nullptr,
       [](PoisonTest& t) { return t.unpacker->GetRowCount() == 1; }},
  };
  // One call poisons the context and what it has already made; the table then runs entirely in
  // that state.
  context.MarkUnloaded();
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.call);
    if (k.before) {
      // A failed preparation ends the test, since the cases after it build on the same objects.
      ASSERT_TRUE(k.before(*this));
    }
    // Placed after the preparing step and before the measured one, so that the calls of the
    // former, such as an extra AddRef, are not counted.
    ResetHostCounters();
    EXPECT_TRUE(k.run(*this)) << "the call no longer works";
    EXPECT_EQ(PoisonedCalls(), 1u);
    // Comparing the whole report also shows that the call is logged under the right name and
    // context, and that no second line follows.
    EXPECT_EQ(PoisonedCallReport(), k.call + At(context) + "\n");
    if (k.after) k.after(*this);
  }
}

// Poisoning is enabled by the fixture, yet calls stay uncounted until the context is marked: the
// setting alone poisons nothing.
TEST_F(PoisonTest, NothingIsCountedBeforeMarkUnloaded) {
  message->GetField(5)->SetInt(1, 0);
  message->Prepare(0, 2);
  packer->BeginPack();
  unpacker->GetInt("n");
  context.GetSender()->SendRequest(message, 0, 257);
  context.PostMessage(message);
  EXPECT_EQ(PoisonedCalls(), 0u);
  EXPECT_EQ(PoisonedCallReport(), "");
}

TEST_F(PoisonTest, AMessageTheContextDidNotMakeStaysClean) {
  // A second context under the same setting shows that the mark belongs to one context and not to
  // the whole host.
  SimContext neighbour;
  IHostMessage* theirs = neighbour.CreateMessage();
  theirs->AddRef();
  context.MarkUnloaded();
  ResetHostCounters();
  other->GetField(5)->GetInt(0);
  other->Prepare(0, 3);
  other->AddRef();
  other->Release();
  theirs->GetField(5)->SetInt(1, 0);
  neighbour.PostMessage(theirs);
  // Drops the reference taken above while the neighbour is still alive, and before the count is
  // read, so this call is covered by the check too.
  theirs->Release();
  EXPECT_EQ(PoisonedCalls(), 0u) << PoisonedCallReport();
}

TEST_F(PoisonTest, WhatAPoisonedContextMakesIsPoisonedAndStaysSoAfterRevive) {
  context.MarkUnloaded();
  // Created between the mark and Revive, so it takes the poison from its context at birth.
  IHostMessage* late = context.CreateMessage();
  // Clears the state of the context alone; objects already poisoned keep theirs, as the three
  // calls below show.
  context.Revive();
  EXPECT_FALSE(context.poisoned());
  ResetHostCounters();
  late->AddRef();
  int_field->GetInt(0);  // made before the UnLoad
  late->Release();
  EXPECT_EQ(PoisonedCalls(), 3u);
  // The lines stand in the order of the calls, and a field is reported through the message and
  // context it belongs to.
  EXPECT_EQ(PoisonedCallReport(), "AddRef on a message" + Of(context) + "\n" +
                                      "GetInt through a field of a message" + Of(context) + "\n" +
                                      "Release on a message" + Of(context) + "\n");
}

TEST_F(PoisonTest, AfterReviveTheContextAndWhatItMakesAnewAreClean) {
  context.MarkUnloaded();
  context.Revive();
  ResetHostCounters();
  // The objects here are all new. The fixture's own message, packer and unpacker are still
  // poisoned after Revive, and using one of them would spoil the count of 0.
  IHostMessage* fresh = context.CreateMessage();
  IPacker* fresh_packer = context.CreatePacker(32);
  IUnpacker* fresh_unpacker = context.CreateUnpacker(row.data(), static_cast<int>(row.size()));
  fresh->AddRef();
  fresh->GetField(5)->SetInt(1, 0);
  context.GetSender()->SendRequest(fresh, 0, 257);
  context.PostMessage(fresh);
  fresh->Release();
  Free(fresh_packer);
  Free(fresh_unpacker);
  EXPECT_EQ(PoisonedCalls(), 0u) << PoisonedCallReport();
}

TEST_F(PoisonTest, MarkUnloadedDoesNothingWhilePoisoningIsOff) {
  {
    // The inner setting is in force only for the call to MarkUnloaded. The later calls run outside
    // it and still count nothing, so the call left no mark behind.
    ScopedHostStrictness kind(Poisoning(false));
    context.MarkUnloaded();
  }
  EXPECT_FALSE(context.poisoned());
  message->AddRef();
  message->Release();
  Free(context.CreatePacker(32));
  EXPECT_EQ(PoisonedCalls(), 0u);
}

TEST_F(PoisonTest, MarkUnloadedTwiceCountsNothingMore) {
  context.MarkUnloaded();
  context.MarkUnloaded();
  // Marking is not itself a counted call, the second time included.
  EXPECT_EQ(PoisonedCalls(), 0u);
  message->AddRef();
  message->Release();
  // Two calls give two counts, not four: marking an object again does not make its calls count
  // double.
  EXPECT_EQ(PoisonedCalls(), 2u);
}

TEST_F(PoisonTest, TheReportKeepsTheFirstCallsAndCountsTheRest) {
  context.MarkUnloaded();
  for (int i = 0; i < 20; ++i) unpacker->GetRowCount();
  EXPECT_EQ(PoisonedCalls(), 20u);
  std::string expected;
  // Equal calls are not merged: the first 8 keep a line each, and the remaining 20 - 8 = 12 appear
  // as a number in the last line.
  for (int i = 0; i < 8; ++i) expected += "GetRowCount on an unpacker" + Of(context) + "\n";
  EXPECT_EQ(PoisonedCallReport(), expected + "... and 12 more\n");
}

// Works without the fixture because the context has to be destroyed before an object it made,
// which a context held as a member would not allow.
TEST(PoisonLifetimeTest, ObjectsLeaveTheirContextWhenDestroyedAndMayOutliveIt) {
  ScopedHostStrictness strict(Poisoning(true));
  ResetHostCounters();
  auto context = std::make_unique<SimContext>();
  IHostMessage* kept = context->CreateMessage();
  kept->AddRef();
  Free(context->CreatePacker(32));
  IHostMessage* gone = context->CreateMessage();
  Free(gone);
  // Three objects were made and two destroyed, so just the kept message is left on the context's
  // list.
  EXPECT_EQ(context->LiveObjectsMade(), 1u);
  context->MarkUnloaded();  // a destroyed object is not touched (ASan)
  context.reset();
  // The message is still poisoned after its context is gone. The result 0 means that this was the
  // last reference.
  EXPECT_EQ(kept->Release(), 0);  // counted, and no use of the context (ASan)
  EXPECT_EQ(PoisonedCalls(), 1u);
  // Clears the count made above so that it does not reach the tests that follow.
  ResetHostCounters();
}

}  // namespace
}  // namespace velmora::hostsim
