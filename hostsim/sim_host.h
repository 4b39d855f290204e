// The simulated message-bus host: an implementation of every host interface
// that the plug-in uses, for the unit tests, the simulator, the benchmarks and
// the fuzzers. It behaves the way the plug-in relies on a real host behaving:
//  - objects from CreateMessage/CreatePacker/CreateUnpacker start at count 0;
//    the count reaching 0 destroys them; LiveObjects() counts what is alive;
//  - PostMessage and SendRequest keep their own snapshot of the message, since
//    the plug-in reuses or releases it right after the call;
//  - AddChar into an 'S' column stores a one-character text; GetInt/GetDouble
//    of a text column read the text as a decimal number; GetStr of a number
//    column gives its decimal text; an absent column gives null, 0, 0.0 and
//    the character 0; BeginPack frees the previous buffer; FreePackBuf(nullptr)
//    is a no-op;
//  - CreateUnpacker on malformed or truncated bytes returns null and never
//    reads out of bounds.
// How strict the host is beyond that (Prepare keeping tags, calls after
// UnLoad counted, injected faults) is set in hostsim/strict_host.h.
// Thread-safety: SimContext and SimSender may be called from many threads at
// once. A SimMessage, packer or unpacker is used by one thread at a time.
#ifndef VELMORA_HOSTSIM_SIM_HOST_H_
#define VELMORA_HOSTSIM_SIM_HOST_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hostsim/strict_host.h"
#include "plugin/host_interfaces.h"

namespace velmora::hostsim {

class ContextObjects;

// ---- Values -----------------------------------------------------------------

// One item of a message field, or one cell of a result set.
struct Item {
  enum Kind : uint8_t { kNone, kInt, kText, kRaw };
  Kind kind = kNone;
  int32_t number = 0;
  std::string bytes;  // text (without NUL) or raw bytes

  static Item Int(int32_t v);
  static Item Text(std::string s);
  static Item Raw(std::string b);
  bool operator==(const Item& o) const;
};

// The whole content of a message: tag -> indexed items.
struct MessageData {
  std::map<int, std::vector<Item>> fields;
  bool is_reply = false;

  // Item `index` of `tag`, or nullptr.
  const Item* Find(int tag, int index = 0) const;
  bool Has(int tag, int index = 0) const;
  // Integer value (a text item is read as decimal); 0 if absent.
  int32_t Int(int tag, int index = 0) const;
  // Text of a text item, decimal text of an integer item; nullopt if absent.
  std::optional<std::string> Str(int tag, int index = 0) const;
  // Bytes of a raw item (item 0); nullopt if absent.
  std::optional<std::string> Raw(int tag) const;
  // Number of items present (kind != kNone) in a tag.
  int ItemCount(int tag) const;

  std::string Serialize() const;
  static std::optional<MessageData> Deserialize(const void* data, size_t length);
};

// ---- Result sets (the host's private packed encoding) -------------------------

struct ColumnDef {
  std::string name;
  char type = 'S';  // 'I', 'S', 'C', 'R'
  int width = 255;
  int scale = 4;
};

struct ResultSet {
  std::vector<ColumnDef> columns;
  std::vector<std::vector<Item>> rows;  // each row has one Item per column

  int ColumnIndex(const std::string& name) const;  // -1 if absent
  // Cell of row `row` in the named column, or nullptr.
  const Item* Cell(const std::string& name, size_t row = 0) const;
};

std::string EncodeResultSet(const ResultSet& set);
// nullopt when the bytes are malformed or truncated; never over-reads.
std::optional<ResultSet> DecodeResultSet(const void* data, size_t length);

// One column of a one-row set, for building requests and answers in tests.
struct Col {
  Col(std::string name, int value);                     // 'I'
  Col(std::string name, const char* text);              // 'S'
  Col(std::string name, std::string text);              // 'S'
  static Col Char(std::string name, char c);            // 'C'
  static Col Raw(std::string name, std::string bytes);  // 'R', width 10240
  static Col Double(std::string name, double v);        // 'S' holding "%.6f"
  std::string name;
  char type = 'S';
  Item cell;

 private:
  Col() = default;
};
std::string PackOneRow(const std::vector<Col>& columns);
// A set with the given columns and no rows.
std::string PackNoRows(const std::vector<ColumnDef>& columns);

// ---- Live-object count ------------------------------------------------------

struct LiveCounts {
  long messages = 0;
  long packers = 0;
  long unpackers = 0;
  // Buffers made by EndPack and not yet freed (FreePackBuf, the next
  // BeginPack or the packer's destruction). Not host objects: not in Total().
  long pack_buffers = 0;
  long Total() const { return messages + packers + unpackers; }
};
LiveCounts LiveObjects();

// ---- Host objects -----------------------------------------------------------

class SimMessage;
// Holds one reference to a SimMessage (AddRef on construction, Release on reset).
class MessageRef {
 public:
  MessageRef() = default;
  explicit MessageRef(SimMessage* m);
  MessageRef(const MessageRef& o);
  MessageRef& operator=(const MessageRef& o);
  ~MessageRef();
  SimMessage* get() const { return m_; }
  SimMessage* operator->() const { return m_; }
  explicit operator bool() const { return m_ != nullptr; }

 private:
  SimMessage* m_ = nullptr;
};

class SimMessage final : public IHostMessage {
 public:
  // A new message with count 0.
  static SimMessage* Create();
  // A new message held by the returned ref, filled with `data`.
  static MessageRef New(const MessageData& data = {});

  int VELMORA_CALL AddRef() override;
  int VELMORA_CALL Release() override;
  IMessageField* VELMORA_CALL GetField(int tag) override;
  int VELMORA_CALL LoadBuffer(const void* data, int length) override;
  const void* VELMORA_CALL GetBuffer(int* length) override;
  int VELMORA_CALL Prepare(int reserved, int function_id) override;
  int VELMORA_CALL ChangeToReply() override;
  int VELMORA_CALL ResetField(int tag) override;

  MessageData Snapshot() const;
  MessageData& data();  // direct access for tests and the simulator

 private:
  friend class SimContext;
  explicit SimMessage(std::shared_ptr<ContextObjects> maker);
  ~SimMessage();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One message handed to PostMessage or SendRequest.
struct Recorded {
  const IHostMessage* original = nullptr;  // identity of the object handed over
  MessageData message;                     // its content at that moment
};

struct PluginExports {
  bool(VELMORA_CALL* Load)(IHostContext*, int) = nullptr;
  bool(VELMORA_CALL* Send)(IHostContext*, IHostMessage*, int) = nullptr;
  bool(VELMORA_CALL* Receive)(IHostContext*, IHostMessage*, int) = nullptr;
  int(VELMORA_CALL* GetErrorMsgStartNo)() = nullptr;
  const char*(VELMORA_CALL* GetErrorMsg)(int) = nullptr;
  void(VELMORA_CALL* UnLoad)(IHostContext*) = nullptr;
};
// LinkedPlugin() (hostsim/linked_plugin.h) gives the exports of the plug-in
// linked into the program; the simulator fills this from the loaded library.

class SimContext;

class SimSender final : public IMessageSender {
 public:
  struct Request {
    MessageData message;
    bool send_result = false;  // what the plug-in's Send answered
    int timeout = 0;
    int flags = 0;
  };
  // Called for each request the plug-in's Send left to the host (result 0),
  // after it is recorded; may call the plug-in's Receive (on this thread).
  using Handler = std::function<void(SimContext& context, const MessageData& request)>;

  // Takes a snapshot of `message`, hands a copy that the host owns to the
  // plug-in's Send (if any) with the owner context, records the request
  // (whatever Send answered) and, when Send answered 0, calls the handler
  // without holding any lock. Returns 0 (-1 for a null message).
  int VELMORA_CALL SendRequest(IHostMessage* message, int timeout, int flags) override;

  void SetHandler(Handler handler);
  void SetRecord(bool on);  // default on
  std::vector<Request> Requests() const;
  std::vector<Request> TakeRequests();
  size_t RequestCount() const;

 private:
  friend class SimContext;
  explicit SimSender(SimContext* owner) : owner_(owner) {}
  SimContext* owner_;
  mutable std::mutex mu_;
  std::vector<Request> requests_;
  Handler handler_;
  bool record_ = true;
};

class SimContext final : public IHostContext {
 public:
  explicit SimContext(const PluginExports& plugin = {});  // no Send: requests go straight on
  ~SimContext();
  SimContext(const SimContext&) = delete;
  SimContext& operator=(const SimContext&) = delete;

  IHostMessage* VELMORA_CALL CreateMessage() override;
  IPacker* VELMORA_CALL CreatePacker(int option) override;
  IUnpacker* VELMORA_CALL CreateUnpacker(const void* data, int length) override;
  IMessageSender* VELMORA_CALL GetSender() override;
  int VELMORA_CALL PostMessage(IHostMessage* message) override;

  // ---- Controls for tests and the simulator
  void SetSenderAvailable(bool available);  // false: GetSender returns null
  void SetCreateMessageFails(bool fails);   // CreateMessage returns null
  void SetCreatePackerFails(bool fails);    // CreatePacker returns null
  // Called on every PostMessage, on the posting thread, after recording;
  // an empty one removes it. A post that began before the change may still
  // call the handler it replaced, which lives as long as the context.
  using PostHandler = std::function<void(const Recorded&)>;
  void SetPostHandler(PostHandler handler);
  // Instead of a handler: called on every PostMessage with the message's
  // content as it stands, which the host copies only when it records posts.
  // The content is valid for the call only. Replaces the handler (and the
  // reverse), on the same terms.
  using PostObserver =
      std::function<void(const IHostMessage& original, const MessageData& content)>;
  void SetPostObserver(PostObserver observer);
  void SetRecordPosts(bool on);  // default on; seen by posts that start after it

  // Called right after the plug-in's UnLoad for this context returned: with
  // poison_after_unload on, poisons the context, its sender and the objects
  // it made (strict_host.h); otherwise does nothing. Again: harmless.
  void MarkUnloaded();
  // Un-poisons the context and its sender, for a Load after the UnLoad.
  void Revive();
  bool poisoned() const;
  // Messages, packers and unpackers this context made that are alive.
  size_t LiveObjectsMade() const;

  std::vector<Recorded> Posted() const;
  std::vector<Recorded> TakePosted();
  size_t PostedCount() const;
  SimSender& sender() { return sender_; }
  const PluginExports& plugin() const { return plugin_; }

 private:
  friend class SimSender;
  PluginExports plugin_;
  const std::shared_ptr<ContextObjects> objects_;
  SimSender sender_;
  std::atomic<bool> sender_available_{true};
  std::atomic<bool> create_message_fails_{false};
  std::atomic<bool> create_packer_fails_{false};
  mutable std::mutex mu_;
  std::vector<Recorded> posted_;
  // What a post calls: a handler or an observer, never both.
  struct PostHook {
    PostHandler handler;
    PostObserver observer;
  };
  void InstallPostHook(PostHook hook);
  std::vector<std::unique_ptr<const PostHook>> post_hooks_;  // every one installed
  std::atomic<const PostHook*> post_hook_{nullptr};          // the one in force
  std::atomic<bool> record_posts_{true};
};

}  // namespace velmora::hostsim

#endif  // VELMORA_HOSTSIM_SIM_HOST_H_
