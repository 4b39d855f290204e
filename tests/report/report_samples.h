// Shared by the report tests: the four record layouts transcribed a second
// time, independently of report/report_layouts.cc, a row and report texts in
// which every column has its own value, and the record images those must give.
#ifndef VELMORA_TESTS_REPORT_REPORT_SAMPLES_H_
#define VELMORA_TESTS_REPORT_REPORT_SAMPLES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "hostsim/sim_host.h"
#include "plugin/host_interfaces.h"

namespace velmora::report_test {

// Field types: 'i' int32, 'd' double, 'f' int stored as double, 'c' char,
// 's' text, 'k' code text, 'b' business_id.
struct ExpectedField {
  const char* column;
  int offset;
  int width;
  char type;
  int text_field;  // -1: not filled from a report text
  int kept;        // text types: bytes kept before the NUL
};

struct ExpectedLayout {
  const char* name;
  int issue_type;
  char kind;
  int size;
  std::vector<ExpectedField> fields;
};

const std::vector<ExpectedLayout>& ExpectedLayouts();

// The GBK text a code stands for (from the iconv-made header), " " otherwise.
std::string ExpectedCodeText(const std::string& column, char code);

// A one-row set holding every record column with its own value.
std::string SampleRow();
// A report text in `layout`'s text form carrying the same values as SampleRow.
std::string SampleText(const ExpectedLayout& layout);
// The image of `layout` filled from SampleRow, or from SampleText.
std::vector<uint8_t> ExpectedImage(const ExpectedLayout& layout, bool from_text);

// "" when the images are equal, else each differing field or gap.
std::string DescribeDifference(const ExpectedLayout& layout, const std::vector<uint8_t>& actual,
                               const std::vector<uint8_t>& expected);

// Little-endian bytes, written independently of the plug-in's encoder.
std::string LittleEndian32(int32_t value);
std::string LittleEndianDouble(double value);

// The text with every '|' turned into the separator 0x01, for readable cases.
std::string Bars(const char* text);

// Joins fields, each followed by 0x01.
std::string JoinFields(const std::vector<std::string>& fields);
std::vector<std::string> SplitFields(const std::string& text);

// The unpacker of a packed set, released when the reader goes.
class RowReader {
 public:
  explicit RowReader(const std::string& packed);
  ~RowReader();
  RowReader(const RowReader&) = delete;
  RowReader& operator=(const RowReader&) = delete;
  IUnpacker* get() const { return unpacker_; }

 private:
  hostsim::SimContext context_;
  IUnpacker* unpacker_ = nullptr;
};

}  // namespace velmora::report_test

#endif  // VELMORA_TESTS_REPORT_REPORT_SAMPLES_H_
