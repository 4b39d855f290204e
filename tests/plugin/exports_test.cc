// The exports seen from the host: error numbers and texts, Load of contexts
// with and without a sender, and Receive's pass-through and false returns.
#include <gtest/gtest.h>

#include <string>

#include "tests/plugin_texts.h"
#include "tests/support/plugin_fixture.h"

namespace velmora::testing {
namespace {

// Calls the exported functions as a host would and checks their answers against the registry, the
// worker threads and the messages posted back. A true answer from Receive goes with a message that
// was posted or taken, a false one with nothing posted. Load starts the threads, while Receive may
// attach a context but starts none. The last test counts the live host objects before a context
// exists and again after its UnLoad.
TEST(ErrorMessages, NumbersStartAtMinus1000AndTextsAreGbk) {
  EXPECT_EQ(GetErrorMsgStartNo(), -1000);
  static const struct {
    int number;
    const char* text;
  } cases[] = {
      {-1000, expected::kPackerFailed},
      {-1001, expected::kUnpackerFailed},
      {-1002, expected::kCannotHandle},
      {-1003, ""},
      {0, ""},
      {-999, ""},
      {1000, ""},
  };
  for (const auto& c : cases) {
    const char* text = GetErrorMsg(c.number);
    // Checked before the comparison because a std::string must not be built from a null pointer.
    // Numbers without a text, such as -1003 or 0, give an empty string instead of null.
    ASSERT_NE(text, nullptr) << c.number;
    EXPECT_EQ(std::string(text), std::string(c.text)) << "number " << c.number;
  }
}

class ExportsTest : public PluginTest {};

TEST_F(ExportsTest, LoadRefusesAContextWithoutASender) {
  SimContext& c = AddContext(false);
  c.SetSenderAvailable(false);
  EXPECT_FALSE(::Load(&c, 0));
  EXPECT_EQ(manager().registry().Lookup(&c), nullptr);
  // The same context is tried again, so the earlier refusal must have left nothing behind that
  // blocks a later attach.
  c.SetSenderAvailable(true);
  EXPECT_TRUE(::Load(&c, 0));
  EXPECT_TRUE(::Load(&c, 0)) << "a second Load of an attached context is true too";
  EXPECT_EQ(manager().registry().Count(), 1u);
}

TEST_F(ExportsTest, ReceiveAttachesAnUnknownContextWithoutStartingThreads) {
  SimContext& c = AddContext(false);
  // A message the plug-in does not handle is enough, because the attach happens before the message
  // is judged.
  MessageRef m = NewMessage(123456, 0);
  EXPECT_TRUE(DoReceive(c, m));
  EXPECT_NE(manager().registry().Lookup(&c), nullptr);
  EXPECT_FALSE(manager().registry().started());
  EXPECT_FALSE(manager().workers().Running(Worker::kDispatcher));
}

TEST_F(ExportsTest, ReceiveIsFalseForAContextThatCannotBeAttached) {
  SimContext& c = AddContext(false);
  c.SetSenderAvailable(false);
  MessageRef m = NewMessage(123456, 0);
  EXPECT_FALSE(DoReceive(c, m));
  EXPECT_EQ(c.PostedCount(), 0u);
}

TEST_F(ExportsTest, UnhandledMessagesPassUnchangedAsTheSameObject) {
  SimContext& c = AddContext();
  static const struct {
    int function_id;
    int issue_type;
  } cases[] = {{123456, 0}, {620003, 17}, {620001, 23}, {620002, 17}, {620000, 5}};
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.function_id << "/" << k.issue_type);
    MessageRef m = NewMessage(k.function_id, k.issue_type);
    // A marker value in an extra field, so that a lost or rewritten field shows up in the
    // comparison below.
    m->GetField(99)->SetStr("untouched", 0);
    const MessageData before = m->Snapshot();
    ASSERT_TRUE(DoReceive(c, m));
    // Taking the posts also empties the list, so each case counts only its own message.
    auto posted = c.TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    // Equal fields alone would also fit a copy; the pointer shows that the host got its own object
    // back.
    EXPECT_EQ(posted[0].original, m.get());
    EXPECT_EQ(posted[0].message.fields, before.fields);
  }
}

TEST_F(ExportsTest, SendLeavesOtherRequestsToTheHost) {
  SimContext& c = AddContext();
  MessageRef m = NewMessage(123456, 23);
  EXPECT_FALSE(DoSend(c, m));
  EXPECT_EQ(c.PostedCount(), 0u);
}

TEST_F(ExportsTest, NoHostObjectIsLeftAfterUnLoad) {
  // Taken before AddContext, so objects made along with the context must be gone at the end as
  // well.
  const long before = hostsim::LiveObjects().Total();
  {
    SimContext& c = AddContext();
    // A subscription with a held report and an error reply exercise every
    // kind of host object the plug-in takes.
    ASSERT_TRUE(DoSend(c, SubscribeRequest("1001", 23, Position(5))));
    MessageRef bad = NewMessage(kSubscribeFn, 23);
    SetBody(bad, {Col("fund_account", "1002")});
    ASSERT_TRUE(DoSend(c, bad));
    // Waits until the request has reached the sender, so the UnLoad below comes after the plug-in
    // has used that path too.
    ASSERT_TRUE(WaitForRequests(c, 1));
    // Held behind the hole at 6, so UnLoad has a copied message to give back.
    ASSERT_TRUE(DoReceive(c, PushMessage('B', DealText("1001", Position(7)))));
    Unload(c);
  }
  // The count is compared only once the plug-in has stopped, since a running worker could still
  // hold host objects.
  EXPECT_TRUE(WaitUntil([&] { return !manager().registry().started(); }));
  EXPECT_EQ(hostsim::LiveObjects().Total(), before);
}

}  // namespace
}  // namespace velmora::testing
