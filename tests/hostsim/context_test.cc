// The simulated host's context and sender: reference counts and live counts,
// the failure switches, the outbox, the order in which a request meets the
// plug-in's Send and the upstream handler, and many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hostsim/sim_host.h"
#include "plugin/protocol.h"

namespace velmora::hostsim {
namespace {

// What the fake plug-in exports and the handlers saw, in order.
std::mutex g_events_mu;
// Guarded by g_events_mu, because plug-in functions and handlers may run on several threads at
// once.
std::vector<std::string> g_events;
// The addresses Send was called with, kept for comparison. No reference is taken on these
// messages, so they must not be dereferenced once the request is over. Guarded by g_events_mu as
// well.
std::vector<const IHostMessage*> g_send_messages;

// Takes g_events_mu itself, and std::mutex is not recursive, so a caller must not hold that lock.
void Note(const std::string& event) {
  std::lock_guard<std::mutex> l(g_events_mu);
  g_events.push_back(event);
}

// Empties both lists and returns the events. The message addresses are dropped, so a test that
// wants them has to look before it calls this.
std::vector<std::string> TakeEvents() {
  std::lock_guard<std::mutex> l(g_events_mu);
  std::vector<std::string> taken;
  taken.swap(g_events);
  g_send_messages.clear();
  return taken;
}

// A plug-in Send that takes requests with odd function ids for itself.
bool VELMORA_CALL SendTakesOddIds(IHostContext*, IHostMessage* message, int) {
  const int id = message->GetField(tag::kFunctionId)->GetInt(0);
  {
    // The lock ends with this inner block, since Note below takes the same mutex and would
    // otherwise deadlock.
    std::lock_guard<std::mutex> l(g_events_mu);
    g_send_messages.push_back(message);
  }
  Note("send " + std::to_string(id));
  // True means the plug-in keeps the request: 620001 is odd and is kept, 620002 is even and is
  // left for the upstream handler.
  return id % 2 != 0;
}

// A plug-in Receive that posts what it receives.
bool VELMORA_CALL ReceivePostsBack(IHostContext* context, IHostMessage* message, int) {
  // The event is noted before the post, so it comes first even if a post handler adds events of
  // its own.
  Note("receive " + std::to_string(message->GetField(tag::kFunctionId)->GetInt(0)));
  context->PostMessage(message);
  return true;
}

// Touches no shared list, which suits the test with many threads: its requests need no event log
// and do not queue for g_events_mu.
bool VELMORA_CALL SendLeavesAll(IHostContext*, IHostMessage*, int) { return false; }

// The exports not set here keep the defaults of PluginExports.
PluginExports FakePlugin() {
  PluginExports e;
  e.Send = &SendTakesOddIds;
  e.Receive = &ReceivePostsBack;
  return e;
}

// The returned reference owns the message. Written as Request(id).get() inside a call, the
// temporary lives until the full expression ends, so the pointer is valid for that call and no
// longer.
MessageRef Request(int function_id) {
  MessageData d;
  d.fields[tag::kFunctionId] = {Item::Int(function_id)};
  return SimMessage::New(d);
}

// The event lists are globals, so they are emptied before and after each test; otherwise events of
// one test would turn up in the next one's comparison.
class SimContextTest : public ::testing::Test {
 protected:
  SimContextTest() { TakeEvents(); }
  ~SimContextTest() override { TakeEvents(); }
};

// A new object has a count of 0, so the first AddRef gives 1 and the Release that returns to 0
// destroys the object. Live counts are compared with an earlier reading and not with zero, because
// they do not belong to one context.
TEST_F(SimContextTest, ObjectsStartAtZeroAndTheLastReleaseDestroysThem) {
  SimContext context;
  // Packed ahead of the first reading, so that objects used for the packing cannot disturb the
  // differences below.
  const std::string bytes = PackOneRow({Col("a", 1)});
  const LiveCounts before = LiveObjects();
  IHostMessage* message = context.CreateMessage();
  IPacker* packer = context.CreatePacker(32);
  IUnpacker* unpacker = context.CreateUnpacker(bytes.data(), static_cast<int>(bytes.size()));
  ASSERT_NE(message, nullptr);
  ASSERT_NE(packer, nullptr);
  ASSERT_NE(unpacker, nullptr);
  EXPECT_EQ(LiveObjects().messages, before.messages + 1);
  EXPECT_EQ(LiveObjects().packers, before.packers + 1);
  EXPECT_EQ(LiveObjects().unpackers, before.unpackers + 1);
  EXPECT_EQ(LiveObjects().Total(), before.Total() + 3);

  // The count goes 0, 1, 2, 1, 0. The message must still be live at 1 and be gone at 0.
  EXPECT_EQ(message->AddRef(), 1);
  EXPECT_EQ(message->AddRef(), 2);
  EXPECT_EQ(message->Release(), 1);
  EXPECT_EQ(LiveObjects().messages, before.messages + 1);
  EXPECT_EQ(message->Release(), 0);
  EXPECT_EQ(LiveObjects().messages, before.messages);

  EXPECT_EQ(packer->AddRef(), 1);
  EXPECT_EQ(packer->Release(), 0);
  EXPECT_EQ(unpacker->AddRef(), 1);
  EXPECT_EQ(unpacker->Release(), 0);
  EXPECT_EQ(LiveObjects().Total(), before.Total());
}

// The count is read by a probe: AddRef returns the count with the probe included, and the Release
// after it takes the probe away. One owner therefore shows as 2 and two owners show as 3.
TEST_F(SimContextTest, MessageRefHoldsOneReference) {
  const long before = LiveObjects().messages;
  // Created with no reference; the first MessageRef below makes the count 1.
  SimMessage* raw = SimMessage::Create();
  {
    MessageRef a(raw);
    EXPECT_EQ(raw->AddRef(), 2);
    raw->Release();
    MessageRef b = a;
    EXPECT_EQ(raw->AddRef(), 3);
    raw->Release();
    // Assigning between two references to one message must leave the count at 2, so the probe
    // still gives 3.
    b = a;  // the same message again
    a = b;
    EXPECT_EQ(raw->AddRef(), 3);
    raw->Release();
    MessageRef empty;
    // Assigning an empty reference gives up what b held. Only a is left, so the probe gives 2, and
    // the end of the block destroys the message.
    b = empty;
    EXPECT_EQ(raw->AddRef(), 2);
    raw->Release();
  }
  EXPECT_EQ(LiveObjects().messages, before);
}

// Each switch is tried in both positions on one context, which shows that a failure can be turned
// off again and leaves nothing behind.
TEST_F(SimContextTest, SwitchesMakeTheCreatorsAndGetSenderGiveNull) {
  SimContext context;
  context.SetCreateMessageFails(true);
  context.SetCreatePackerFails(true);
  context.SetSenderAvailable(false);
  EXPECT_EQ(context.CreateMessage(), nullptr);
  EXPECT_EQ(context.CreatePacker(32), nullptr);
  EXPECT_EQ(context.GetSender(), nullptr);

  context.SetCreateMessageFails(false);
  context.SetCreatePackerFails(false);
  context.SetSenderAvailable(true);
  IHostMessage* message = context.CreateMessage();
  IPacker* packer = context.CreatePacker(0);  // the option is ignored
  ASSERT_NE(message, nullptr);
  ASSERT_NE(packer, nullptr);
  // The objects came with a count of 0, so one AddRef and Release pair is what frees them; without
  // it they would stay in the live counts.
  message->AddRef();
  message->Release();
  packer->AddRef();
  packer->Release();
  EXPECT_EQ(context.GetSender(), &context.sender());
}

TEST_F(SimContextTest, PostMessageKeepsASnapshotAndTheOriginalIdentity) {
  SimContext context;
  MessageRef m = Request(620001);
  m->GetField(54)->SetStr("body", 0);
  // The expected content is taken before the post, because Prepare below wipes the message.
  const MessageData sent = m->Snapshot();
  EXPECT_EQ(context.PostMessage(m.get()), 0);
  m->Prepare(0, 620002);  // the plug-in reuses its message at once
  // Posted leaves the records in place, as the count of 1 further down shows, while TakePosted
  // removes them.
  const std::vector<Recorded> posted = context.Posted();
  ASSERT_EQ(posted.size(), 1u);
  // The record keeps the address of the posted message next to the snapshot, so a test can tell
  // which object was posted even after its content has changed.
  EXPECT_EQ(posted[0].original, m.get());
  EXPECT_EQ(posted[0].message.fields, sent.fields);
  EXPECT_EQ(context.PostedCount(), 1u);
  EXPECT_EQ(context.TakePosted().size(), 1u);
  EXPECT_EQ(context.PostedCount(), 0u);
  // A null message is refused with a nonzero result and leaves no record.
  EXPECT_NE(context.PostMessage(nullptr), 0);
  EXPECT_EQ(context.PostedCount(), 0u);
}

TEST_F(SimContextTest, PostHandlerRunsAfterRecordingWithoutTheLockHeld) {
  SimContext context;
  std::vector<size_t> counts_seen;
  context.SetPostHandler([&](const Recorded& r) {
    counts_seen.push_back(context.PostedCount());  // would deadlock under the lock
    EXPECT_EQ(r.message.Int(tag::kFunctionId), 620003);
  });
  context.PostMessage(Request(620003).get());
  context.PostMessage(Request(620003).get());
  // The handler saw 1 on the first post and 2 on the second, so each post was already recorded
  // when its handler ran.
  EXPECT_EQ(counts_seen, (std::vector<size_t>{1, 2}));
}

// Recording and handling are independent: the handler is still given its Recorded value when
// nothing is stored.
TEST_F(SimContextTest, PostsAreNotRecordedWhenRecordingIsOffButTheHandlerRuns) {
  SimContext context;
  int handled = 0;
  context.SetRecordPosts(false);
  context.SetPostHandler([&](const Recorded&) { ++handled; });
  context.PostMessage(Request(1).get());
  EXPECT_EQ(context.PostedCount(), 0u);
  EXPECT_EQ(handled, 1);
}

// An observer reads the posted message where it is, with nothing copied, and
// takes turns with the handler; recording still keeps its own snapshot.
TEST_F(SimContextTest, AnObserverReadsThePostInPlaceAndReplacesTheHandler) {
  // Both settings are run because the observer must get the message in place whether or not a
  // snapshot is also kept.
  for (const bool record : {false, true}) {
    SCOPED_TRACE(record ? "recorded" : "not recorded");
    SimContext context;
    context.SetRecordPosts(record);
    int handled = 0;
    context.SetPostHandler([&](const Recorded&) { ++handled; });
    MessageRef m = Request(620004);
    int observed = 0;
    context.SetPostObserver([&](const IHostMessage& original, const MessageData& content) {
      ++observed;
      EXPECT_EQ(&original, m.get());
      // Equal addresses prove that the observer reads the message's own data and not a copy of it.
      EXPECT_EQ(&content, &m->data());
      EXPECT_EQ(content.Int(tag::kFunctionId), 620004);
    });
    EXPECT_EQ(context.PostMessage(m.get()), 0);
    // The message is changed after the post. A record must still show 620004, while the next post
    // carries 620005.
    m->Prepare(0, 620005);
    EXPECT_EQ(observed, 1);
    // The handler was installed first and stayed silent, so setting the observer displaced it.
    EXPECT_EQ(handled, 0);
    const std::vector<Recorded> posted = context.Posted();
    ASSERT_EQ(posted.size(), record ? 1u : 0u);
    if (record) {
      EXPECT_EQ(posted[0].message.Int(tag::kFunctionId), 620004);
    }

    // Now the other way round: setting a handler displaces the observer, so observed stays at 1
    // for the next post.
    context.SetPostHandler([&](const Recorded& r) {
      ++handled;
      EXPECT_EQ(r.message.Int(tag::kFunctionId), 620005);
    });
    context.PostMessage(m.get());
    EXPECT_EQ(observed, 1);
    EXPECT_EQ(handled, 1);
  }
}

// A post handler that counts its copies and its calls.
struct CountingHandler {
  // The counters belong to the test and are shared by all copies of the handler. They are atomic
  // because posts may call it from several threads, and they must outlive any call.
  std::atomic<int>* copies;
  std::atomic<int>* calls;
  CountingHandler(std::atomic<int>* c, std::atomic<int>* n) : copies(c), calls(n) {}
  // Declaring a copy constructor suppresses the implicit move constructor, so a move of this
  // handler is counted as a copy too.
  CountingHandler(const CountingHandler& o) : copies(o.copies), calls(o.calls) { ++*copies; }
  CountingHandler& operator=(const CountingHandler&) = delete;
  void operator()(const Recorded&) const { ++*calls; }
};

TEST_F(SimContextTest, APostCallsTheInstalledHandlerWithoutCopyingIt) {
  SimContext context;
  context.SetRecordPosts(false);
  std::atomic<int> copies{0};
  std::atomic<int> calls{0};
  context.SetPostHandler(CountingHandler(&copies, &calls));
  // Installing the handler may copy it, so the number reached here is the baseline; the 50 posts
  // must not raise it.
  const int installed = copies.load();
  constexpr int kPosts = 50;
  MessageRef message = Request(620003);
  for (int i = 0; i < kPosts; ++i) context.PostMessage(message.get());
  EXPECT_EQ(calls.load(), kPosts);
  EXPECT_EQ(copies.load(), installed);
}

// Handlers replaced while threads post: every post calls one handler that is
// still alive (the sanitizers see a call of a freed one), none after the last
// change to none has returned and the posts that began after it.
TEST_F(SimContextTest, HandlersReplacedWhileThreadsPostStayCallable) {
  // Four threads post without pause while this thread replaces the handler 200 times.
  SimContext context;
  context.SetRecordPosts(false);
  std::atomic<int> copies{0};
  std::atomic<int> calls{0};
  std::atomic<bool> stop{false};
  std::atomic<int> posts{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      MessageRef message = Request(620003);
      while (!stop.load()) {
        context.PostMessage(message.get());
        // Counted after PostMessage has returned. The totals are compared only after the join,
        // when no post is still between its handler call and this line.
        ++posts;
      }
    });
  }
  for (int i = 0; i < 200; ++i) context.SetPostHandler(CountingHandler(&copies, &calls));
  stop.store(true);
  for (std::thread& t : posters) t.join();
  // At most, not equal: a poster may start before the first handler is installed, and such a post
  // calls nobody.
  EXPECT_LE(calls.load(), posts.load());
  context.SetPostHandler(nullptr);
  // All posters have been joined, so the number is stable and one more post without a handler must
  // leave it as it is.
  const int calls_before = calls.load();
  context.PostMessage(Request(620003).get());
  EXPECT_EQ(calls.load(), calls_before);
}

// More threads than the counters have slots, each object freed on a thread
// other than the one that made it.
TEST_F(SimContextTest, LiveCountsStayExactAcrossThreadsThatMakeAndFreeObjects) {
  SimContext context;
  const LiveCounts before = LiveObjects();
  constexpr int kThreads = 80;
  constexpr int kEach = 5;
  // Sized in advance for all 400 pointers, so it never reallocates while the makers write. Each
  // maker has five slots of its own, hence no lock.
  std::vector<IHostMessage*> made(static_cast<size_t>(kThreads * kEach), nullptr);
  std::vector<std::thread> makers;
  for (int t = 0; t < kThreads; ++t) {
    makers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        IHostMessage* m = context.CreateMessage();
        // The reference is taken on the making thread and given back on another, so making and
        // freeing are counted on different threads.
        m->AddRef();
        made[static_cast<size_t>(t * kEach + i)] = m;
      }
    });
  }
  for (std::thread& t : makers) t.join();
  // Read after the join, with 80 times 5 messages alive. The exact number shows that no thread's
  // share was lost.
  EXPECT_EQ(LiveObjects().messages, before.messages + kThreads * kEach);
  std::vector<std::thread> freers;
  for (int t = 0; t < kThreads; ++t) {
    freers.emplace_back([&, t] {
      // Thread 0 frees the objects of thread 1, and thread 79 wraps round to those of thread 0.
      // The shift gives each freer a different maker, so every message is released once.
      const int of = (t + 1) % kThreads;  // another thread's objects
      for (int i = 0; i < kEach; ++i) made[static_cast<size_t>(of * kEach + i)]->Release();
    });
  }
  for (std::thread& t : freers) t.join();
  EXPECT_EQ(LiveObjects().messages, before.messages);
  EXPECT_EQ(LiveObjects().Total(), before.Total());
}

// The even request comes first: Send returns false for it and the handler follows. The odd one is
// kept by Send, so no handler event comes after "send 620001". Both calls return 0, whoever took
// the request.
TEST_F(SimContextTest, SendRequestGoesToThePlugInsSendFirstAndToTheHandlerOnlyWhenLeft) {
  SimContext context(FakePlugin());
  context.sender().SetHandler([](SimContext&, const MessageData& request) {
    Note("handler " + std::to_string(request.Int(tag::kFunctionId)));
  });
  IMessageSender* sender = context.GetSender();
  ASSERT_NE(sender, nullptr);
  EXPECT_EQ(sender->SendRequest(Request(620002).get(), 0, 257), 0);
  EXPECT_EQ(sender->SendRequest(Request(620001).get(), 0, 257), 0);
  EXPECT_EQ(TakeEvents(),
            (std::vector<std::string>{"send 620002", "handler 620002", "send 620001"}));
  // Requests that Send kept are recorded too; send_result tells the two cases apart.
  const std::vector<SimSender::Request> requests = context.sender().Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].send_result);
  EXPECT_TRUE(requests[1].send_result);
  EXPECT_EQ(requests[1].message.Int(tag::kFunctionId), 620001);
}

// A default PluginExports has no Send, so there is nobody to keep even the odd id 620001, and
// send_result is recorded as false.
TEST_F(SimContextTest, WithoutASendEveryRequestGoesToTheHandler) {
  SimContext context;
  int handled = 0;
  context.sender().SetHandler([&](SimContext& c, const MessageData&) {
    EXPECT_EQ(&c, &context);
    ++handled;
  });
  context.GetSender()->SendRequest(Request(620001).get(), 0, 257);
  EXPECT_EQ(handled, 1);
  ASSERT_EQ(context.sender().RequestCount(), 1u);
  EXPECT_FALSE(context.sender().Requests()[0].send_result);
}

TEST_F(SimContextTest, SendRequestKeepsASnapshotWithTheTimeoutAndFlags) {
  SimContext context(FakePlugin());
  // An even id, so the fake Send leaves it; no handler is installed and the request ends there.
  MessageRef m = Request(338330);
  m->GetField(tag::kSerial)->SetInt(12, 0);
  // Taken before sending, because the message is reused right after the call and the record must
  // not follow that change.
  const MessageData sent = m->Snapshot();
  context.GetSender()->SendRequest(m.get(), 0, 257);
  m->Prepare(0, 620001);  // reused at once
  const std::vector<SimSender::Request> taken = context.sender().TakeRequests();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].message.fields, sent.fields);
  EXPECT_EQ(taken[0].timeout, 0);
  EXPECT_EQ(taken[0].flags, 257);
  EXPECT_EQ(context.sender().RequestCount(), 0u);
  // Send was given the host's own copy, with the same content.
  std::lock_guard<std::mutex> l(g_events_mu);
  ASSERT_EQ(g_send_messages.size(), 1u);
  // The caller's message is still alive here, so a different address can only be a different
  // object.
  EXPECT_NE(g_send_messages[0], m.get());
}

TEST_F(SimContextTest, TheHandlerMayCallReceiveOnTheSendingThread) {
  SimContext context(FakePlugin());
  std::thread::id handler_thread;
  context.sender().SetHandler([&](SimContext& c, const MessageData& request) {
    handler_thread = std::this_thread::get_id();
    EXPECT_EQ(c.sender().RequestCount(), 1u);  // recorded first, and no lock held
    // The request is const for the handler, so the answer is a new message with the same fields,
    // then turned into a reply.
    MessageRef answer = SimMessage::New(request);
    answer->ChangeToReply();
    // Receive runs inside SendRequest and posts the answer back, so the post is already recorded
    // when SendRequest returns.
    c.plugin().Receive(&c, answer.get(), 0);
  });
  context.GetSender()->SendRequest(Request(620002).get(), 0, 257);
  EXPECT_EQ(handler_thread, std::this_thread::get_id());
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"send 620002", "receive 620002"}));
  const std::vector<Recorded> posted = context.Posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_TRUE(posted[0].message.is_reply);
}

TEST_F(SimContextTest, RequestsAreNotRecordedWhenRecordingIsOffButTheHandlerRuns) {
  SimContext context;
  int handled = 0;
  context.sender().SetRecord(false);
  context.sender().SetHandler([&](SimContext&, const MessageData&) { ++handled; });
  context.GetSender()->SendRequest(Request(620001).get(), 0, 257);
  EXPECT_EQ(context.sender().RequestCount(), 0u);
  EXPECT_EQ(handled, 1);
  // Null is refused with a nonzero result even while recording is off.
  EXPECT_NE(context.GetSender()->SendRequest(nullptr, 0, 257), 0);
}

// Each round makes, sends, posts and frees its own objects, and the context is the shared part.
// The handler posts an answer from within SendRequest, so requests and posts are recorded by all
// threads at the same time.
TEST_F(SimContextTest, ManyThreadsCreatePostAndSendAtOnce) {
  PluginExports plugin;
  plugin.Send = &SendLeavesAll;
  SimContext context(plugin);
  context.sender().SetHandler([](SimContext& c, const MessageData& request) {
    MessageRef answer = SimMessage::New(request);
    answer->ChangeToReply();
    c.PostMessage(answer.get());
  });
  const LiveCounts before = LiveObjects();
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&context, t] {
      for (int i = 0; i < kRounds; ++i) {
        IHostMessage* m = context.CreateMessage();
        m->AddRef();
        // The id encodes thread and round: thread 3 in round 17 uses 3017. Rounds stay below 1000,
        // so the id modulo 1000 gives the round back for the check at the end.
        m->Prepare(0, t * 1000 + i);
        IPacker* packer = context.CreatePacker(32);
        packer->AddRef();
        packer->BeginPack();
        packer->AddField("n", 'I', 255, 4);
        packer->AddInt(i);
        packer->EndPack();
        IUnpacker* set = context.CreateUnpacker(packer->GetPackBuf(), packer->GetPackLen());
        set->AddRef();
        m->GetField(tag::kSerial)->SetInt(set->GetInt("n"), 0);
        // The row set was made from the pack buffer, so it is released before that buffer is
        // freed.
        set->Release();
        m->GetField(tag::kBody)->SetRaw(packer->GetPackBuf(), packer->GetPackLen());
        // The buffer is freed separately from the packer, after the unpacker and the body have
        // been filled from it. Its own live count is checked below.
        packer->FreePackBuf(packer->GetPackBuf());
        packer->Release();
        context.GetSender()->SendRequest(m, 0, 257);
        context.PostMessage(m);
        m->Release();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  constexpr size_t kEach = static_cast<size_t>(kThreads) * kRounds;
  EXPECT_EQ(context.sender().RequestCount(), kEach);
  // 8 threads times 200 rounds make 1600 requests and 3200 posts, half of them replies.
  EXPECT_EQ(context.PostedCount(), 2 * kEach);  // each message and its answer
  const LiveCounts after = LiveObjects();
  // All records are still held at this point, yet the total is back where it started: snapshots do
  // not count as live messages.
  EXPECT_EQ(after.Total(), before.Total());
  EXPECT_EQ(after.pack_buffers, before.pack_buffers);
  size_t replies = 0;
  for (const Recorded& r : context.Posted()) {
    replies += r.message.is_reply ? 1 : 0;
    // The serial was read back from the packed row, so this links pack, unpack and post. It holds
    // for answers too, as they copy the request's fields.
    EXPECT_EQ(r.message.Int(tag::kSerial), r.message.Int(tag::kFunctionId) % 1000);
  }
  EXPECT_EQ(replies, kEach);
}

}  // namespace
}  // namespace velmora::hostsim
