/*
 * Supplies the report tests with expected layouts, sample values and the bytes a correct record
 * should hold. The layout tables give each column's place in the record and its field number in
 * the text; the samples give each column one value. From these two, SampleRow and SampleText build
 * the inputs and ExpectedImage the matching record, while DescribeDifference names the fields
 * where an actual record departs from it. The byte, join and split helpers serve the tests
 * directly as well. Nothing here calls the plug-in's converters, so a mistake in them cannot slip
 * into the expected values.
 */
#include "tests/report/report_samples.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "tests/report/code_texts_gbk.h"

namespace velmora::report_test {
namespace {

// Transcribed from the record tables and the text-to-record tables.
const ExpectedField kDealRecord17Fields[] = {
    {"entrust_no", 0, 4, 'i', 0, 0},
    {"futures_account", 4, 21, 's', 1, 20},
    {"futu_exch_type", 25, 11, 's', 2, 10},
    {"business_id", 36, 21, 'b', 3, 20},
    {"futu_code", 57, 13, 's', 4, 12},
    {"entrust_bs", 70, 9, 'k', 5, 8},
    {"futures_direction", 79, 9, 'k', 6, 8},
    {"futu_business_price", 88, 8, 'd', 7, 0},
    {"business_amount", 96, 8, 'd', 8, 0},
    {"hedge_type", 104, 9, 'k', 9, 8},
    {"fund_account", 116, 4, 'i', 10, 0},
    {"report_id", 120, 21, 's', 11, 20},
    {"firm_id", 141, 9, 's', 12, 8},
    {"operator_no", 150, 9, 's', 13, 8},
    {"client_group", 160, 4, 'i', 14, 0},
    {"entrust_amount", 164, 4, 'i', 15, 0},
    {"total_business_amount", 168, 4, 'i', 16, 0},
    {"withdraw_amount", 172, 4, 'i', 17, 0},
    {"futu_entrust_price", 176, 8, 'd', 18, 0},
    {"entrust_status", 184, 1, 'c', 19, 0},
    {"branch_no", 188, 4, 'i', 20, 0},
    {"batch_no", 192, 4, 'i', 21, 0},
    {"entrust_type", 196, 1, 'c', 22, 0},
    {"amount_per_hand", 200, 4, 'i', 23, 0},
    {"forcedrop_reason", 204, 1, 'c', 24, 0},
    {"init_date", 208, 4, 'i', 25, 0},
    {"business_time", 212, 4, 'i', 26, 0},
    {"confirm_id", 216, 21, 's', 27, 20},
    {"frozen_fare", 240, 8, 'f', -1, 0},
};

// Text field numbers need not rise with the offset: weave_type at 200 comes from field 34, while
// entrust_prop at 236 comes from field 27. arbit_code has a slot of 32 bytes but keeps only 20.
const ExpectedField kEntrustRecord17Fields[] = {
    {"entrust_no", 0, 4, 'i', 0, 0},
    {"futures_account", 4, 21, 's', 1, 20},
    {"futu_exch_type", 25, 11, 's', 2, 10},
    {"futu_code", 36, 13, 's', 3, 12},
    {"entrust_bs", 49, 9, 'k', 4, 8},
    {"futures_direction", 58, 9, 'k', 5, 8},
    {"hedge_type", 67, 9, 'k', 6, 8},
    {"fund_account", 76, 4, 'i', 7, 0},
    {"report_id", 80, 21, 's', 8, 20},
    {"firm_id", 101, 9, 's', 9, 8},
    {"operator_no", 110, 9, 's', 10, 8},
    {"client_group", 120, 4, 'i', 11, 0},
    {"entrust_amount", 124, 4, 'i', 12, 0},
    {"total_business_amount", 128, 4, 'i', 13, 0},
    {"withdraw_amount", 132, 4, 'i', 14, 0},
    {"futu_entrust_price", 136, 8, 'd', 15, 0},
    {"entrust_status", 144, 1, 'c', 16, 0},
    {"branch_no", 148, 4, 'i', 17, 0},
    {"batch_no", 152, 4, 'i', 18, 0},
    {"entrust_type", 156, 1, 'c', 19, 0},
    {"amount_per_hand", 160, 4, 'i', 20, 0},
    {"forcedrop_reason", 164, 1, 'c', 21, 0},
    {"init_date", 168, 4, 'i', 22, 0},
    {"business_time", 172, 4, 'i', 23, 0},  // the text's entrust_time
    {"confirm_id", 176, 21, 's', 24, 20},
    {"weave_type", 200, 4, 'i', 34, 0},
    {"arbit_code", 204, 32, 's', 28, 20},
    {"entrust_prop", 236, 4, 'i', 27, 0},
};

// futu_code is 30 bytes wide here against 13 in the 17 record, so the offsets after it differ.
// Doubles sit on multiples of 4, not always of 8: futu_business_price starts at 108, after a gap
// of three bytes that follows futures_direction's end at 105.
const ExpectedField kDealRecord23Fields[] = {
    {"entrust_no", 0, 4, 'i', 0, 0},
    {"futures_account", 4, 21, 's', 1, 20},
    {"futu_exch_type", 25, 11, 's', 2, 10},
    {"business_id", 36, 21, 'b', 3, 20},
    {"futu_code", 57, 30, 's', 4, 29},
    {"entrust_bs", 87, 9, 'k', 5, 8},
    {"futures_direction", 96, 9, 'k', 6, 8},
    {"futu_business_price", 108, 8, 'd', 7, 0},
    {"business_amount", 116, 8, 'd', 8, 0},
    {"hedge_type", 124, 9, 'k', 9, 8},
    {"fund_account", 136, 4, 'i', 10, 0},
    {"report_id", 140, 21, 's', 11, 20},
    {"firm_id", 161, 9, 's', 12, 8},
    {"operator_no", 170, 9, 's', 13, 8},
    {"client_group", 180, 4, 'i', 14, 0},
    {"entrust_amount", 184, 4, 'i', 15, 0},
    {"total_business_amount", 188, 4, 'i', 16, 0},
    {"withdraw_amount", 192, 4, 'i', 17, 0},
    {"futu_entrust_price", 196, 8, 'd', 18, 0},
    {"entrust_status", 204, 1, 'c', 19, 0},
    {"branch_no", 208, 4, 'i', 20, 0},
    {"batch_no", 212, 4, 'i', 21, 0},
    {"entrust_type", 216, 1, 'c', 22, 0},
    {"amount_per_hand", 220, 4, 'i', 23, 0},
    {"forcedrop_reason", 224, 1, 'c', 24, 0},
    {"init_date", 228, 4, 'i', 25, 0},
    {"business_time", 232, 4, 'i', 26, 0},
    {"confirm_id", 236, 21, 's', 27, 20},
    {"frozen_fare", 260, 8, 'f', -1, 0},
    {"entrust_occasion", 268, 33, 's', 28, 32},
};

// entrust_occasion lies at 268, as in the deal record, but comes from text field 25 instead of 28.
// Bytes 260 to 267 belong to no field and are expected to stay zero.
const ExpectedField kEntrustRecord23Fields[] = {
    {"entrust_no", 0, 4, 'i', 0, 0},
    {"futures_account", 4, 21, 's', 1, 20},
    {"futu_exch_type", 25, 11, 's', 2, 10},
    {"futu_code", 36, 30, 's', 3, 29},
    {"entrust_bs", 66, 9, 'k', 4, 8},
    {"futures_direction", 75, 9, 'k', 5, 8},
    {"hedge_type", 84, 9, 'k', 6, 8},
    {"fund_account", 96, 4, 'i', 7, 0},
    {"report_id", 100, 21, 's', 8, 20},
    {"firm_id", 121, 9, 's', 9, 8},
    {"operator_no", 130, 9, 's', 10, 8},
    {"client_group", 140, 4, 'i', 11, 0},
    {"entrust_amount", 144, 4, 'i', 12, 0},
    {"total_business_amount", 148, 4, 'i', 13, 0},
    {"withdraw_amount", 152, 4, 'i', 14, 0},
    {"futu_entrust_price", 156, 8, 'd', 15, 0},
    {"entrust_status", 164, 1, 'c', 16, 0},
    {"branch_no", 168, 4, 'i', 17, 0},
    {"batch_no", 172, 4, 'i', 18, 0},
    {"entrust_type", 176, 1, 'c', 19, 0},
    {"amount_per_hand", 180, 4, 'i', 20, 0},
    {"forcedrop_reason", 184, 1, 'c', 21, 0},
    {"init_date", 188, 4, 'i', 22, 0},
    {"business_time", 192, 4, 'i', 23, 0},  // the text's entrust_time
    {"confirm_id", 196, 21, 's', 24, 20},
    {"weave_type", 220, 4, 'i', 34, 0},
    {"arbit_code", 224, 32, 's', 28, 20},
    {"entrust_prop", 256, 4, 'i', 27, 0},
    {"entrust_occasion", 268, 33, 's', 25, 32},
};

// The array length is deduced, so a row added to a table needs no count changed here.
template <size_t N>
std::vector<ExpectedField> Fields(const ExpectedField (&fields)[N]) {
  return std::vector<ExpectedField>(fields, fields + N);
}

// Built on the first call and kept until the program ends, so references and column pointers taken
// from it stay valid. 'A' stands for the entrust kind; adding a layout here puts it into each test
// that loops over ExpectedLayouts.
const std::vector<ExpectedLayout>& Layouts() {
  static const std::vector<ExpectedLayout> layouts = {
      {"DealRecord17", 17, 'B', 248, Fields(kDealRecord17Fields)},
      {"EntrustRecord17", 17, 'A', 248, Fields(kEntrustRecord17Fields)},
      {"DealRecord23", 23, 'B', 304, Fields(kDealRecord23Fields)},
      {"EntrustRecord23", 23, 'A', 304, Fields(kEntrustRecord23Fields)},
  };
  return layouts;
}

// Row cell types: 'I' integer, 'D' double, 'C' character, 'S' text. A double
// appears in report texts as `text`; a character is text[0]. Texts run past
// their slots so that every cut shows, and integers use all four bytes.
struct Sample {
  const char* column;
  char type;
  int32_t number;
  // For type 'D', `text` must spell this same number, because SampleRow sends `real` while
  // SampleText sends `text`, and both are checked against one expected image.
  double real;
  const char* text;
};

// Each column named in a layout table needs an entry here, or FindSample fails the test. Integers
// such as 0x11223344 have four different bytes, so a swapped byte order or a shifted offset shows
// up. frozen_fare is an integer in the row although the record stores it as a double.
const Sample kSamples[] = {
    {"entrust_no", 'I', 0x11223344, 0, ""},
    {"futures_account", 'S', 0, 0, "FA3456789012345678901234"},
    {"futu_exch_type", 'S', 0, 0, "EX34567890123"},
    {"business_id", 'S', 0, 0, "BI345678901234567890123"},
    {"futu_code", 'S', 0, 0, "FC345678901234567890"},
    {"entrust_bs", 'C', 0, 0, "2"},
    {"futures_direction", 'C', 0, 0, "4"},
    {"futu_business_price", 'D', 0, 3.25, "3.25"},
    {"business_amount", 'D', 0, 17.5, "17.5"},
    {"hedge_type", 'C', 0, 0, "1"},
    {"fund_account", 'I', 10086, 0, ""},
    {"report_id", 'S', 0, 0, "RI34567890123456789012345"},
    {"firm_id", 'S', 0, 0, "FI3456789AB"},
    {"operator_no", 'S', 0, 0, "OP3456789CD"},
    {"client_group", 'I', -5, 0, ""},
    {"entrust_amount", 'I', 0x01020304, 0, ""},
    {"total_business_amount", 'I', 0x05060708, 0, ""},
    {"withdraw_amount", 'I', 0x090A0B0C, 0, ""},
    {"futu_entrust_price", 'D', 0, -1234.5, "-1234.5"},
    {"entrust_status", 'C', 0, 0, "8"},
    {"branch_no", 'I', 0x0D0E0F10, 0, ""},
    {"batch_no", 'I', 0x21222324, 0, ""},
    {"entrust_type", 'C', 0, 0, "E"},
    {"amount_per_hand", 'I', 0x25262728, 0, ""},
    {"forcedrop_reason", 'C', 0, 0, "R"},
    {"init_date", 'I', 20240517, 0, ""},
    {"business_time", 'I', 93015, 0, ""},
    {"confirm_id", 'S', 0, 0, "CI34567890123456789012"},
    {"frozen_fare", 'I', 12, 0, ""},
    {"entrust_occasion", 'S', 0, 0, "EO345678901234567890123456789012345678"},
    {"weave_type", 'I', 7, 0, ""},
    {"arbit_code", 'S', 0, 0, "AC34567890123456789012345"},
    {"entrust_prop", 'I', 0x31323334, 0, ""},
};

const Sample& FindSample(const std::string& column) {
  for (const Sample& s : kSamples) {
    if (column == s.column) return s;
  }
  // Records the failure without stopping, so the caller still needs a usable sample; the static
  // empty one keeps the returned reference valid and its text[0] readable as NUL.
  ADD_FAILURE() << "no sample value for column " << column;
  static const Sample missing = {"", 'S', 0, 0, ""};
  return missing;
}

// Integers are printed in decimal, so 0x11223344 becomes "287454020". Texts are returned uncut,
// which leaves the cutting to the converter under test.
std::string SampleTextForm(const Sample& s) {
  if (s.type == 'I') return std::to_string(s.number);
  return s.text;
}

// Copies exactly the given bytes, without adding a NUL, so the end of a text relies on the image
// being zeroed beforehand. There is no bounds check: offset plus length must stay within the
// image.
void Put(std::vector<uint8_t>& image, int offset, const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) image[offset + i] = static_cast<uint8_t>(bytes[i]);
}

}  // namespace

const std::vector<ExpectedLayout>& ExpectedLayouts() { return Layouts(); }

// Column and code must both match, since the same code has different texts: '1' is kBuy for
// entrust_bs but kOpen for futures_direction. A pair not listed, such as futures_direction '3',
// gives kBlank.
std::string ExpectedCodeText(const std::string& column, char code) {
  static const struct {
    const char* column;
    char code;
    const char* text;
  } kTexts[] = {
      {"entrust_bs", '1', gbk_texts::kBuy},
      {"entrust_bs", '2', gbk_texts::kSell},
      {"futures_direction", '1', gbk_texts::kOpen},
      {"futures_direction", '2', gbk_texts::kClose},
      {"futures_direction", '4', gbk_texts::kCloseToday},
      {"hedge_type", '0', gbk_texts::kSpeculation},
      {"hedge_type", '1', gbk_texts::kHedge},
      {"hedge_type", '2', gbk_texts::kArbitrage},
  };
  for (const auto& t : kTexts) {
    if (column == t.column && code == t.code) return t.text;
  }
  return gbk_texts::kBlank;
}

// Packs all samples into a single row that serves all four layouts; a layout simply has no use for
// some of the columns.
std::string SampleRow() {
  std::vector<hostsim::Col> columns;
  for (const Sample& s : kSamples) {
    switch (s.type) {
      case 'I':
        columns.emplace_back(s.column, static_cast<int>(s.number));
        break;
      case 'D':
        columns.push_back(hostsim::Col::Double(s.column, s.real));
        break;
      case 'C':
        columns.push_back(hostsim::Col::Char(s.column, s.text[0]));
        break;
      default:
        columns.emplace_back(s.column, s.text);
        break;
    }
  }
  return hostsim::PackOneRow(columns);
}

std::string SampleText(const ExpectedLayout& layout) {
  const size_t count = layout.kind == 'B' ? 43 : 38;
  // A deal text has 43 fields and an entrust text 38. Those that no column of the layout reads
  // keep "zz", so a converter that takes the wrong field number picks up a visibly wrong value.
  std::vector<std::string> fields(count, "zz");
  for (const ExpectedField& f : layout.fields) {
    // A negative field number marks a column the text does not carry, as with frozen_fare.
    if (f.text_field >= 0) fields[f.text_field] = SampleTextForm(FindSample(f.column));
  }
  return JoinFields(fields);
}

std::vector<uint8_t> ExpectedImage(const ExpectedLayout& layout, bool from_text) {
  // Starting from zeros makes gaps and the unused tails of texts part of the comparison: a stray
  // byte there counts as a difference.
  std::vector<uint8_t> image(layout.size, 0);
  for (const ExpectedField& f : layout.fields) {
    // A record filled from a text has no source for such a column, so its bytes stay zero; one
    // filled from a row gets the value.
    if (from_text && f.text_field < 0) continue;
    const Sample& s = FindSample(f.column);
    switch (f.type) {
      case 'i':
        Put(image, f.offset, LittleEndian32(s.number));
        break;
      case 'f':
        // The row's integer is stored as a double: frozen_fare 12 becomes the eight bytes of 12.0.
        Put(image, f.offset, LittleEndianDouble(static_cast<double>(s.number)));
        break;
      case 'd':
        Put(image, f.offset, LittleEndianDouble(s.real));
        break;
      case 'c':
        image[f.offset] = static_cast<uint8_t>(s.text[0]);
        break;
      case 'k':
        Put(image, f.offset, ExpectedCodeText(f.column, s.text[0]));
        break;
      default:
        // Handles types 's' and 'b'. The 20-byte futu_code sample keeps 12 bytes in the 17 layouts
        // and all 20 in the 23 layouts, whose limit is 29.
        Put(image, f.offset, std::string(s.text).substr(0, f.kept));
        break;
    }
  }
  return image;
}

// Returns an empty string when the records are equal, which is what callers compare with.
// Otherwise it gives a line for each field that differs, at its first differing byte.
std::string DescribeDifference(const ExpectedLayout& layout, const std::vector<uint8_t>& actual,
                               const std::vector<uint8_t>& expected) {
  std::ostringstream out;
  // Must come first, because the loop below indexes both vectors by the size of `actual`.
  if (actual.size() != expected.size()) {
    out << "size " << actual.size() << " instead of " << expected.size();
    return out.str();
  }
  const char* last = nullptr;
  for (size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] == expected[i]) continue;
    // Stays "gap" when the byte lies in no field of the layout.
    const char* where = "gap";
    for (const ExpectedField& f : layout.fields) {
      if (static_cast<int>(i) >= f.offset && static_cast<int>(i) < f.offset + f.width) {
        where = f.column;
      }
    }
    // Further bytes of the field just reported are skipped. If entrust_no should be 0x11223344 but
    // is all zero, the only line is "byte 0 (entrust_no): 0 instead of 68".
    if (where == last) continue;
    last = where;
    out << "byte " << i << " (" << where << "): " << static_cast<int>(actual[i]) << " instead of "
        << static_cast<int>(expected[i]) << "\n";
  }
  return out.str();
}

std::string LittleEndian32(int32_t value) {
  // Shifting the unsigned form gives the two's complement bytes whatever the host's byte order: -5
  // becomes FB FF FF FF.
  const uint32_t u = static_cast<uint32_t>(value);
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
  return bytes;
}

std::string LittleEndianDouble(double value) {
  uint64_t u;
  // Copies the bit pattern rather than converting the number. 12.5 is 0x4029000000000000, so the
  // result is six zero bytes, then 29 and 40.
  std::memcpy(&u, &value, sizeof u);
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
  return bytes;
}

// Lets a test write separators as '|'. In a literal, "\x01" would absorb hex digits that follow
// it. A text that needs a real '|' cannot go through here.
std::string Bars(const char* text) {
  std::string bytes(text);
  for (char& c : bytes) {
    if (c == '|') c = '\x01';
  }
  return bytes;
}

// The last field is ended by a separator too, so an empty last field survives a later SplitFields.
// No fields at all give an empty text.
std::string JoinFields(const std::vector<std::string>& fields) {
  std::string text;
  for (const std::string& f : fields) text += f + '\x01';
  return text;
}

std::vector<std::string> SplitFields(const std::string& text) {
  std::vector<std::string> fields;
  std::string current;
  for (char c : text) {
    if (c == '\x01') {
      fields.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  // A tail without a separator counts as a field only if it holds something: "a" and "a\x01" both
  // give one field, while "a\x01\x01" gives "a" and an empty one.
  if (!current.empty()) fields.push_back(current);
  return fields;
}

// Takes a reference of its own on the unpacker, which the destructor gives back. If none could be
// created the pointer stays null, so callers check get() before reading.
RowReader::RowReader(const std::string& packed) {
  unpacker_ = context_.CreateUnpacker(packed.data(), static_cast<int>(packed.size()));
  if (unpacker_ != nullptr) unpacker_->AddRef();
}

// Runs before the members are destroyed, so the unpacker is released while context_ still exists.
RowReader::~RowReader() {
  if (unpacker_ != nullptr) unpacker_->Release();
}

}  // namespace velmora::report_test
