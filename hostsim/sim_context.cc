// SimContext and SimSender. Locks: SimContext::mu_ guards the posted list
// and the installed post handlers (a post reads the one in force and the
// record switch without it); SimSender::mu_ guards the requests,
// the handler and its record switch. Neither is held while the other is
// taken, nor while the plug-in's Send or a handler runs (they may re-enter).
// The objects a context made are tracked by its ContextObjects, which has a
// lock of its own, taken under neither.
#include <utility>

#include "hostsim/object_mark.h"
#include "hostsim/sim_host.h"
#include "hostsim/sim_packer.h"
#include "hostsim/strict_checks.h"
#include "port/progress_signal.h"

namespace velmora::hostsim {
namespace {

// The content of a message the plug-in hands over: a SimMessage's data, or
// the image of any other message when it is one this host can read.
MessageData SnapshotOf(IHostMessage* message) {
  if (auto* sim = dynamic_cast<SimMessage*>(message)) return sim->Snapshot();
  int length = 0;
  const void* image = message->GetBuffer(&length);
  if (image == nullptr || length < 0) return MessageData();
  std::optional<MessageData> data = MessageData::Deserialize(image, static_cast<size_t>(length));
  return data ? std::move(*data) : MessageData();
}

}  // namespace

// Like the real host, the request first goes to the plug-in's Send, as the
// host's own copy; what Send leaves (result 0) goes on to the handler.
int VELMORA_CALL SimSender::SendRequest(IHostMessage* message, int timeout, int flags) {
  owner_->objects_->Check("SendRequest", /*on_sender=*/true);
  if (message == nullptr) return -1;
  Request request;
  request.message = SnapshotOf(message);
  request.timeout = timeout;
  request.flags = flags;
  const PluginExports& plugin = owner_->plugin();
  if (plugin.Send != nullptr) {
    MessageRef copy = SimMessage::New(request.message);
    request.send_result = plugin.Send(owner_, copy.get(), 0);
  }
  const bool left_to_host = !request.send_result;
  Handler handler;
  MessageData for_handler;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (left_to_host && handler_) {
      handler = handler_;
      for_handler = request.message;
    }
    if (record_) requests_.push_back(std::move(request));
  }
  SignalProgress();
  if (handler) {
    handler(*owner_, for_handler);
    SignalProgress();  // for what the handler did
  }
  return 0;
}

void SimSender::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> l(mu_);
  handler_ = std::move(handler);
}

void SimSender::SetRecord(bool on) {
  std::lock_guard<std::mutex> l(mu_);
  record_ = on;
}

std::vector<SimSender::Request> SimSender::Requests() const {
  std::lock_guard<std::mutex> l(mu_);
  return requests_;
}

std::vector<SimSender::Request> SimSender::TakeRequests() {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<Request> taken;
  taken.swap(requests_);
  return taken;
}

size_t SimSender::RequestCount() const {
  std::lock_guard<std::mutex> l(mu_);
  return requests_.size();
}

SimContext::SimContext(const PluginExports& plugin)
    : plugin_(plugin), objects_(std::make_shared<ContextObjects>(this)), sender_(this) {}

SimContext::~SimContext() = default;

IHostMessage* VELMORA_CALL SimContext::CreateMessage() {
  objects_->Check("CreateMessage");
  if (create_message_fails_.load() || InjectFault(HostCall::kCreateMessage)) return nullptr;
  return new SimMessage(objects_);
}

IPacker* VELMORA_CALL SimContext::CreatePacker(int /*option*/) {
  objects_->Check("CreatePacker");
  if (create_packer_fails_.load() || InjectFault(HostCall::kCreatePacker)) return nullptr;
  return NewPacker(objects_);
}

IUnpacker* VELMORA_CALL SimContext::CreateUnpacker(const void* data, int length) {
  objects_->Check("CreateUnpacker");
  if (data == nullptr || length < 0) return nullptr;
  std::optional<ResultSet> set = DecodeResultSet(data, static_cast<size_t>(length));
  if (!set) return nullptr;
  return NewUnpacker(std::move(*set), objects_);
}

IMessageSender* VELMORA_CALL SimContext::GetSender() {
  objects_->Check("GetSender");
  return sender_available_.load() ? &sender_ : nullptr;
}

// Nothing is locked or copied here unless posts are recorded or a handler
// wants a copy: host threads posting on one context at once meet only on
// what the plug-in shares, and an observer reads a SimMessage in place.
int VELMORA_CALL SimContext::PostMessage(IHostMessage* message) {
  objects_->Check("PostMessage");
  if (message == nullptr) return -1;
  const PostHook* hook = post_hook_.load(std::memory_order_acquire);
  const bool record = record_posts_.load(std::memory_order_acquire);
  MessageData image;  // the content of a message that is not a SimMessage
  const MessageData* content = nullptr;
  if (auto* sim = dynamic_cast<SimMessage*>(message)) {
    content = &sim->data();
  } else {
    image = SnapshotOf(message);
    content = &image;
  }
  Recorded posted;
  if (record || (hook != nullptr && hook->handler)) {
    posted.original = message;
    posted.message = *content;
  }
  if (record) {
    std::lock_guard<std::mutex> l(mu_);
    posted_.push_back(posted);
  }
  SignalProgress();
  if (hook != nullptr) {
    if (hook->handler) {
      hook->handler(posted);
    } else {
      hook->observer(*message, *content);
    }
    SignalProgress();  // for what the handler did
  }
  return 0;
}

void SimContext::SetSenderAvailable(bool available) { sender_available_.store(available); }
void SimContext::SetCreateMessageFails(bool fails) { create_message_fails_.store(fails); }
void SimContext::SetCreatePackerFails(bool fails) { create_packer_fails_.store(fails); }

void SimContext::MarkUnloaded() {
  if (PoisonAfterUnload()) objects_->Poison();
}

void SimContext::Revive() { objects_->Revive(); }

bool SimContext::poisoned() const { return objects_->poisoned(); }

size_t SimContext::LiveObjectsMade() const { return objects_->LiveCount(); }

void SimContext::SetPostHandler(PostHandler handler) {
  PostHook hook;
  hook.handler = std::move(handler);
  InstallPostHook(std::move(hook));
}

void SimContext::SetPostObserver(PostObserver observer) {
  PostHook hook;
  hook.observer = std::move(observer);
  InstallPostHook(std::move(hook));
}

// Every hook installed stays alive with the context, so that a post that
// loaded an earlier one may still call it.
void SimContext::InstallPostHook(PostHook hook) {
  std::lock_guard<std::mutex> l(mu_);
  if (!hook.handler && !hook.observer) {
    post_hook_.store(nullptr, std::memory_order_release);
    return;
  }
  post_hooks_.push_back(std::make_unique<const PostHook>(std::move(hook)));
  post_hook_.store(post_hooks_.back().get(), std::memory_order_release);
}

void SimContext::SetRecordPosts(bool on) { record_posts_.store(on, std::memory_order_release); }

std::vector<Recorded> SimContext::Posted() const {
  std::lock_guard<std::mutex> l(mu_);
  return posted_;
}

std::vector<Recorded> SimContext::TakePosted() {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<Recorded> taken;
  taken.swap(posted_);
  return taken;
}

size_t SimContext::PostedCount() const {
  std::lock_guard<std::mutex> l(mu_);
  return posted_.size();
}

}  // namespace velmora::hostsim
