// SimMessage, its field objects and MessageRef. A field object reads the
// message's data at every call, so looking at a tag never creates it; texts
// and bytes handed out are copies kept in the field object, one per index,
// so a pointer stays valid until that item is read again after a change.
// A call through a field counts against the message's poison mark.
#include <array>
#include <map>
#include <optional>
#include <utility>

#include "hostsim/live_counts.h"
#include "hostsim/object_mark.h"
#include "hostsim/sim_host.h"
#include "hostsim/strict_checks.h"
#include "plugin/protocol.h"
#include "port/progress_signal.h"

namespace velmora::hostsim {
namespace {

constexpr int kOk = 0;
constexpr int kFailed = -1;

class MessageField final : public IMessageField {
 public:
  MessageField(MessageData* data, int tag, const ObjectMark* mark)
      : data_(data), tag_(tag), mark_(mark) {}

  const char* VELMORA_CALL GetStr(int index) override {
    mark_->Check("GetStr", kThrough);
    std::optional<std::string> text = data_->Str(tag_, index);
    if (!text) return nullptr;
    std::string& kept = texts_[index];
    kept = std::move(*text);
    return kept.c_str();
  }

  int VELMORA_CALL GetInt(int index) override {
    mark_->Check("GetInt", kThrough);
    return data_->Int(tag_, index);
  }

  const void* VELMORA_CALL GetRaw(int* length, int index) override {
    mark_->Check("GetRaw", kThrough);
    const Item* item = data_->Find(tag_, index);
    if (item == nullptr || item->kind != Item::kRaw) {
      if (length != nullptr) *length = 0;
      return nullptr;
    }
    std::string& kept = raws_[index];
    kept = item->bytes;
    if (length != nullptr) *length = static_cast<int>(kept.size());
    return kept.data();
  }

  int VELMORA_CALL SetStr(const char* text, int index) override {
    mark_->Check("SetStr", kThrough);
    return Set(index, Item::Text(text == nullptr ? std::string() : std::string(text)));
  }

  int VELMORA_CALL SetInt(int value, int index) override {
    mark_->Check("SetInt", kThrough);
    return Set(index, Item::Int(value));
  }

  int VELMORA_CALL SetRaw(const void* data, int length) override {
    mark_->Check("SetRaw", kThrough);
    if (length < 0 || (data == nullptr && length > 0)) return kFailed;
    const char* bytes = static_cast<const char*>(data);
    return Set(0, Item::Raw(length == 0 ? std::string() : std::string(bytes, bytes + length)));
  }

 private:
  static constexpr const char* kThrough = "a field";

  // Sets item `index`, growing the tag's items with empty ones.
  int Set(int index, Item item) {
    if (index < 0) return kFailed;
    std::vector<Item>& items = data_->fields[tag_];
    if (items.size() <= static_cast<size_t>(index)) items.resize(static_cast<size_t>(index) + 1);
    items[static_cast<size_t>(index)] = std::move(item);
    return kOk;
  }

  MessageData* const data_;
  const int tag_;
  const ObjectMark* const mark_;      // the message's
  std::map<int, std::string> texts_;  // what GetStr last gave, by index
  std::map<int, std::string> raws_;   // what GetRaw last gave, by index
};

}  // namespace

struct SimMessage::Impl {
  explicit Impl(std::shared_ptr<ContextObjects> maker) : mark("a message", std::move(maker)) {}
  // The field object of `tag`, made on its first GetField. The first few
  // tags' objects live in the message itself, so that reading a message the
  // way the plug-in passes one on allocates nothing; an object never moves.
  MessageField* Field(int tag) {
    for (size_t i = 0; i < used; ++i) {
      if (inline_tags[i] == tag) return &*inline_fields[i];
    }
    if (used < kInlineFields) {
      std::optional<MessageField>& made = inline_fields[used];
      inline_tags[used++] = tag;
      made.emplace(&data, tag, &mark);
      return &*made;
    }
    std::unique_ptr<MessageField>& field = more_fields[tag];
    if (!field) field = std::make_unique<MessageField>(&data, tag, &mark);
    return field.get();
  }

  ObjectMark mark;
  std::atomic<int> refs{0};
  MessageData data;
  std::string image;  // what GetBuffer last gave
  static constexpr size_t kInlineFields = 6;
  size_t used = 0;  // of the inline fields, in the order of their first GetField
  std::array<int, kInlineFields> inline_tags{};
  std::array<std::optional<MessageField>, kInlineFields> inline_fields;
  std::map<int, std::unique_ptr<MessageField>> more_fields;  // the tags past those
};

SimMessage::SimMessage(std::shared_ptr<ContextObjects> maker)
    : impl_(std::make_unique<Impl>(std::move(maker))) {
  CountCreated(LiveKind::kMessage);
}

SimMessage::~SimMessage() { CountDestroyed(LiveKind::kMessage); }

SimMessage* SimMessage::Create() { return new SimMessage(nullptr); }

MessageRef SimMessage::New(const MessageData& data) {
  MessageRef ref(Create());
  ref->data() = data;
  return ref;
}

int VELMORA_CALL SimMessage::AddRef() {
  impl_->mark.Check("AddRef");
  return ++impl_->refs;
}

// An extra Release of an object that was never taken leaves it alive, so that
// the live count shows the caller's error instead of hiding it.
int VELMORA_CALL SimMessage::Release() {
  impl_->mark.Check("Release");
  const int left = --impl_->refs;
  if (left == 0) {
    delete this;
    SignalProgress();  // gone from the live counts and from its maker's objects
  }
  return left;
}

IMessageField* VELMORA_CALL SimMessage::GetField(int tag) {
  impl_->mark.Check("GetField");
  return impl_->Field(tag);
}

int VELMORA_CALL SimMessage::LoadBuffer(const void* data, int length) {
  impl_->mark.Check("LoadBuffer");
  if (InjectFault(HostCall::kLoadBuffer)) {
    impl_->data = MessageData();
    return -1;
  }
  if (length < 0) return -1;
  std::optional<MessageData> loaded = MessageData::Deserialize(data, static_cast<size_t>(length));
  if (!loaded) return -1;
  impl_->data = std::move(*loaded);
  return 0;
}

const void* VELMORA_CALL SimMessage::GetBuffer(int* length) {
  impl_->mark.Check("GetBuffer");
  if (InjectFault(HostCall::kGetBuffer)) {
    if (length != nullptr) *length = 0;
    return nullptr;
  }
  impl_->image = impl_->data.Serialize();
  if (length != nullptr) *length = static_cast<int>(impl_->image.size());
  return impl_->image.data();
}

// A strict host keeps the tags: the plug-in must clear what it reuses.
int VELMORA_CALL SimMessage::Prepare(int /*reserved*/, int function_id) {
  impl_->mark.Check("Prepare");
  if (KeepTagsOnPrepare()) {
    impl_->data.is_reply = false;
  } else {
    impl_->data = MessageData();
  }
  impl_->data.fields[tag::kFunctionId] = {Item::Int(function_id)};
  return 0;
}

int VELMORA_CALL SimMessage::ChangeToReply() {
  impl_->mark.Check("ChangeToReply");
  impl_->data.is_reply = true;
  return 0;
}

int VELMORA_CALL SimMessage::ResetField(int tag) {
  impl_->mark.Check("ResetField");
  impl_->data.fields.erase(tag);
  return 0;
}

MessageData SimMessage::Snapshot() const { return impl_->data; }

MessageData& SimMessage::data() { return impl_->data; }

MessageRef::MessageRef(SimMessage* m) : m_(m) {
  if (m_ != nullptr) m_->AddRef();
}

MessageRef::MessageRef(const MessageRef& o) : MessageRef(o.m_) {}

MessageRef& MessageRef::operator=(const MessageRef& o) {
  if (o.m_ != nullptr) o.m_->AddRef();  // first, in case both hold the same message
  if (m_ != nullptr) m_->Release();
  m_ = o.m_;
  return *this;
}

MessageRef::~MessageRef() {
  if (m_ != nullptr) m_->Release();
}

}  // namespace velmora::hostsim
