// ResultSet and the host's packed encoding of it. Encoding: magic "VRS1",
// column count (u32), per column its name (u32 length, bytes), type byte,
// width (i32) and scale (i32), then row count (u32) and the rows, each one
// item (item_codec.h) per column; nothing after. Little-endian throughout.
#include <utility>

#include "hostsim/decimal.h"
#include "hostsim/item_codec.h"
#include "hostsim/sim_host.h"

namespace velmora::hostsim {
namespace {

constexpr char kSetMagic[] = "VRS1";
constexpr size_t kSetMagicSize = 4;
constexpr size_t kSmallestColumn = 4 + 1 + 4 + 4;  // empty name, type, width, scale
constexpr size_t kSmallestCell = 1;                // a kind byte alone (kNone)
constexpr int kTextWidth = 255;
constexpr int kRawWidth = 10240;
constexpr int kScale = 4;

bool IsColumnType(uint8_t type) { return type == 'I' || type == 'S' || type == 'C' || type == 'R'; }

}  // namespace

int ResultSet::ColumnIndex(const std::string& name) const {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

const Item* ResultSet::Cell(const std::string& name, size_t row) const {
  const int column = ColumnIndex(name);
  if (column < 0 || row >= rows.size()) return nullptr;
  const std::vector<Item>& cells = rows[row];
  if (static_cast<size_t>(column) >= cells.size()) return nullptr;
  return &cells[static_cast<size_t>(column)];
}

// A row with fewer cells than columns is completed with empty cells; cells
// beyond the columns are left out. A column type other than 'I', 'S', 'C' and
// 'R' gives bytes that DecodeResultSet rejects.
std::string EncodeResultSet(const ResultSet& set) {
  std::string out(kSetMagic, kSetMagicSize);
  PutFixed32(&out, static_cast<uint32_t>(set.columns.size()));
  for (const ColumnDef& c : set.columns) {
    PutBytes(&out, c.name);
    PutFixed8(&out, static_cast<uint8_t>(c.type));
    PutFixed32(&out, static_cast<uint32_t>(c.width));
    PutFixed32(&out, static_cast<uint32_t>(c.scale));
  }
  PutFixed32(&out, set.columns.empty() ? 0 : static_cast<uint32_t>(set.rows.size()));
  if (set.columns.empty()) return out;
  const Item empty;
  for (const std::vector<Item>& row : set.rows) {
    for (size_t i = 0; i < set.columns.size(); ++i) PutItem(&out, i < row.size() ? row[i] : empty);
  }
  return out;
}

std::optional<ResultSet> DecodeResultSet(const void* data, size_t length) {
  ByteReader in(data, length);
  uint32_t column_count = 0;
  if (!in.ReadMagic(kSetMagic, kSetMagicSize) || !in.ReadFixed32(&column_count) ||
      column_count > in.remaining() / kSmallestColumn) {
    return std::nullopt;
  }
  ResultSet set;
  set.columns.resize(column_count);
  for (ColumnDef& c : set.columns) {
    uint8_t type = 0;
    int32_t width = 0, scale = 0;
    if (!in.ReadBytes(&c.name) || !in.ReadFixed8(&type) || !IsColumnType(type) ||
        !in.ReadSigned32(&width) || !in.ReadSigned32(&scale)) {
      return std::nullopt;
    }
    c.type = static_cast<char>(type);
    c.width = width;
    c.scale = scale;
  }
  uint32_t row_count = 0;
  if (!in.ReadFixed32(&row_count)) return std::nullopt;
  if (column_count == 0) {
    if (row_count != 0) return std::nullopt;
  } else if (row_count > in.remaining() / kSmallestCell / column_count) {
    return std::nullopt;
  }
  set.rows.resize(row_count);
  for (std::vector<Item>& row : set.rows) {
    row.resize(column_count);
    for (Item& cell : row) {
      if (!in.ReadItem(&cell)) return std::nullopt;
    }
  }
  if (in.remaining() != 0) return std::nullopt;
  return set;
}

Col::Col(std::string name, int value) : name(std::move(name)), type('I'), cell(Item::Int(value)) {}

Col::Col(std::string name, const char* text)
    : name(std::move(name)), type('S'), cell(Item::Text(text == nullptr ? "" : text)) {}

Col::Col(std::string name, std::string text)
    : name(std::move(name)), type('S'), cell(Item::Text(std::move(text))) {}

Col Col::Char(std::string name, char c) {
  Col col;
  col.name = std::move(name);
  col.type = 'C';
  col.cell = Item::Text(std::string(1, c));
  return col;
}

Col Col::Raw(std::string name, std::string bytes) {
  Col col;
  col.name = std::move(name);
  col.type = 'R';
  col.cell = Item::Raw(std::move(bytes));
  return col;
}

Col Col::Double(std::string name, double v) {
  Col col;
  col.name = std::move(name);
  col.type = 'S';
  col.cell = Item::Text(FixedText(v, 6));
  return col;
}

std::string PackOneRow(const std::vector<Col>& columns) {
  ResultSet set;
  set.rows.emplace_back();
  for (const Col& c : columns) {
    set.columns.push_back({c.name, c.type, c.type == 'R' ? kRawWidth : kTextWidth, kScale});
    set.rows[0].push_back(c.cell);
  }
  return EncodeResultSet(set);
}

std::string PackNoRows(const std::vector<ColumnDef>& columns) {
  ResultSet set;
  set.columns = columns;
  return EncodeResultSet(set);
}

}  // namespace velmora::hostsim
