/*
 * Builds a result set cell by cell and reads a decoded one back, behind two reference-counted
 * objects that the factories at the end hand out. On the packing side the value calls all go
 * through AddValue, which converts the cell and moves a full row into the set; EndPack encodes
 * that set and closes it until the next BeginPack. On the unpacking side the getters share one
 * lookup, Column and then Current, and differ in how they convert the cell it finds.
 */
#include "hostsim/sim_packer.h"

#include <cstring>
#include <utility>

#include "hostsim/decimal.h"
#include "hostsim/live_counts.h"
#include "hostsim/object_mark.h"
#include "port/progress_signal.h"

namespace velmora::hostsim {
namespace {

constexpr int kOk = 0;
constexpr int kFailed = -1;

bool IsColumnType(char type) { return type == 'I' || type == 'S' || type == 'C' || type == 'R'; }

// A value as stored in a column of `type` (see sim_packer.h).
Item ForColumn(char type, Item value) {
  if (type == 'I') {
    return value.kind == Item::kInt ? value : Item::Int(ReadDecimalInt32(value.bytes));
  }
  // The integer 65 put in an 'R' column becomes the two characters 6 and 5, not its four binary
  // bytes.
  std::string bytes = value.kind == Item::kInt ? DecimalText(value.number) : std::move(value.bytes);
  return type == 'R' ? Item::Raw(std::move(bytes)) : Item::Text(std::move(bytes));
}

class SimPacker final : public IPacker {
 public:
  explicit SimPacker(std::shared_ptr<ContextObjects> maker) : mark_("a packer", std::move(maker)) {
    CountCreated(LiveKind::kPacker);
  }

  int VELMORA_CALL AddRef() override {
    mark_.Check("AddRef");
    return ++refs_;
  }
  int VELMORA_CALL Release() override {
    mark_.Check("Release");
    // Kept in a local because refs_ no longer exists once the object has deleted itself.
    const int left = --refs_;
    if (left == 0) {
      delete this;
      SignalProgress();  // gone from the live counts and from its maker's objects
    }
    return left;
  }

  int VELMORA_CALL BeginPack() override {
    mark_.Check("BeginPack");
    FreeBuffer();
    set_ = ResultSet();
    row_.clear();
    ended_ = false;
    return kOk;
  }

  int VELMORA_CALL AddField(const char* name, char type, int width, int scale) override {
    mark_.Check("AddField");
    if (ended_ || name == nullptr || !IsColumnType(type)) return kFailed;
    // A column added now would leave the rows already filled shorter than the column list.
    if (!set_.rows.empty() || !row_.empty()) return kFailed;  // values have begun
    set_.columns.push_back({name, type, width, scale});
    return kOk;
  }

  int VELMORA_CALL AddStr(const char* value) override {
    mark_.Check("AddStr");
    // A null still takes up a cell, as an empty text, so later values stay under their own
    // columns.
    return AddValue(Item::Text(value == nullptr ? std::string() : std::string(value)));
  }
  int VELMORA_CALL AddInt(int value) override {
    mark_.Check("AddInt");
    return AddValue(Item::Int(value));
  }
  int VELMORA_CALL AddChar(char value) override {
    mark_.Check("AddChar");
    return AddValue(Item::Text(std::string(1, value)));
  }
  int VELMORA_CALL AddRaw(const void* data, int length) override {
    mark_.Check("AddRaw");
    if (length < 0 || (data == nullptr && length > 0)) return kFailed;
    const char* bytes = static_cast<const char*>(data);
    // With length 0 the pointer is not used, so it may be null.
    return AddValue(Item::Raw(length == 0 ? std::string() : std::string(bytes, bytes + length)));
  }

  int VELMORA_CALL EndPack() override {
    mark_.Check("EndPack");
    // A repeated call keeps the first buffer. After FreePackBuf it does not encode again either:
    // GetPackBuf stays null until a new BeginPack and EndPack.
    if (ended_) return kOk;
    if (!row_.empty()) {
      // With three columns and one value given, this appends two default cells.
      row_.resize(set_.columns.size());
      set_.rows.push_back(std::move(row_));
      row_.clear();
    }
    const std::string bytes = EncodeResultSet(set_);
    buffer_ = new unsigned char[bytes.size()];
    std::memcpy(buffer_, bytes.data(), bytes.size());
    length_ = static_cast<int>(bytes.size());
    CountCreated(LiveKind::kPackBuffer);
    ended_ = true;
    return kOk;
  }

  void* VELMORA_CALL GetPackBuf() override {
    mark_.Check("GetPackBuf");
    return buffer_;
  }
  int VELMORA_CALL GetPackLen() override {
    mark_.Check("GetPackLen");
    return length_;
  }

  int VELMORA_CALL FreePackBuf(void* buffer) override {
    mark_.Check("FreePackBuf");
    if (buffer == nullptr) return kOk;
    if (buffer != buffer_) return kFailed;  // not this packer's buffer
    FreeBuffer();
    return kOk;
  }

 private:
  // Private, so the object can end only through Release; a buffer still held goes with it.
  ~SimPacker() {
    FreeBuffer();
    CountDestroyed(LiveKind::kPacker);
  }

  int AddValue(Item value) {
    if (ended_ || set_.columns.empty()) return kFailed;
    // The index is in range because a full row leaves row_ at once: with two columns row_ holds 0
    // or 1 cells here, and a third value starts the second row under column 0.
    row_.push_back(ForColumn(set_.columns[row_.size()].type, std::move(value)));
    if (row_.size() == set_.columns.size()) {
      set_.rows.push_back(std::move(row_));
      row_.clear();
    }
    return kOk;
  }

  // Shared by BeginPack, FreePackBuf and the destructor. Clearing the pointer makes a second call
  // do nothing, so each buffer is counted as destroyed once.
  void FreeBuffer() {
    if (buffer_ == nullptr) return;
    delete[] buffer_;
    buffer_ = nullptr;
    length_ = 0;
    CountDestroyed(LiveKind::kPackBuffer);
  }

  const ObjectMark mark_;
  std::atomic<int> refs_{0};
  ResultSet set_;
  std::vector<Item> row_;  // the row being filled; never complete
  bool ended_ = false;     // EndPack done; values wait for the next BeginPack
  unsigned char* buffer_ = nullptr;
  int length_ = 0;
};

class SimUnpacker final : public IUnpacker {
 public:
  SimUnpacker(ResultSet set, std::shared_ptr<ContextObjects> maker)
      : mark_("an unpacker", std::move(maker)), set_(std::move(set)), texts_(set_.columns.size()) {
    CountCreated(LiveKind::kUnpacker);
  }

  int VELMORA_CALL AddRef() override {
    mark_.Check("AddRef");
    return ++refs_;
  }
  int VELMORA_CALL Release() override {
    mark_.Check("Release");
    const int left = --refs_;
    if (left == 0) {
      delete this;
      SignalProgress();  // gone from the live counts and from its maker's objects
    }
    return left;
  }

  int VELMORA_CALL FindColumn(const char* name) override {
    mark_.Check("FindColumn");
    return Column(name);
  }

  const char* VELMORA_CALL GetStr(const char* name) override {
    mark_.Check("GetStr");
    return Str(name);
  }

  // The integer 42 gives '4'; an empty text gives its terminator, the same result as an absent
  // column.
  char VELMORA_CALL GetChar(const char* name) override {
    mark_.Check("GetChar");
    const char* text = Str(name);
    return text == nullptr ? '\0' : text[0];
  }

  double VELMORA_CALL GetDouble(const char* name) override {
    mark_.Check("GetDouble");
    const Item* cell = Current(Column(name));
    if (cell == nullptr) return 0.0;
    if (cell->kind == Item::kInt) return cell->number;
    return ReadDecimalDouble(cell->bytes);
  }

  int VELMORA_CALL GetInt(const char* name) override {
    mark_.Check("GetInt");
    const Item* cell = Current(Column(name));
    if (cell == nullptr) return 0;
    if (cell->kind == Item::kInt) return cell->number;
    return ReadDecimalInt32(cell->bytes);
  }

  int VELMORA_CALL GetRowCount() override {
    mark_.Check("GetRowCount");
    return static_cast<int>(set_.rows.size());
  }

 private:
  ~SimUnpacker() { CountDestroyed(LiveKind::kUnpacker); }

  int Column(const char* name) const { return name == nullptr ? -1 : set_.ColumnIndex(name); }

  // The pointer returned belongs to the unpacker and stays valid until its destruction: set_ is
  // const, and a text in texts_ is not changed once made.
  const char* Str(const char* name) {
    const int column = Column(name);
    const Item* cell = Current(column);
    if (cell == nullptr) return nullptr;
    if (cell->kind != Item::kInt) return cell->bytes.c_str();
    std::string& text = texts_[static_cast<size_t>(column)];
    // Empty means not made yet, since even 0 has the text "0".
    if (text.empty()) text = DecimalText(cell->number);
    return text.c_str();
  }

  // The cell of the current (first) row, or null when absent or empty.
  const Item* Current(int column) const {
    if (column < 0 || set_.rows.empty()) return nullptr;
    const std::vector<Item>& row = set_.rows[0];
    // Cells missing from a short row read like empty ones.
    if (static_cast<size_t>(column) >= row.size()) return nullptr;
    const Item& cell = row[static_cast<size_t>(column)];
    return cell.kind == Item::kNone ? nullptr : &cell;
  }

  const ObjectMark mark_;
  std::atomic<int> refs_{0};
  // Must stay declared before texts_, whose size the constructor takes from the columns already
  // moved in here.
  const ResultSet set_;
  std::vector<std::string> texts_;  // decimal texts of integer cells, by column
};

}  // namespace

// The caller has to AddRef, since only a Release that brings the count back to 0 deletes the
// object.
IPacker* NewPacker(std::shared_ptr<ContextObjects> maker) {
  return new SimPacker(std::move(maker));
}
IUnpacker* NewUnpacker(ResultSet set, std::shared_ptr<ContextObjects> maker) {
  return new SimUnpacker(std::move(set), std::move(maker));
}

}  // namespace velmora::hostsim
