// Report records and texts must not depend on the process locale: a host that
// runs under a comma-decimal locale still sends "12.500000" and reads "12.5"
// as twelve and a half.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <locale>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin/host_interfaces.h"
#include "report/fill_record_from_text.h"
#include "report/report_text.h"
#include "tests/report/report_samples.h"

namespace velmora {
namespace {

// A row that gives the same numbers for every column, as numbers, so that
// only the plug-in's own printing meets the locale.
class FixedRow final : public IUnpacker {
 public:
  int VELMORA_CALL AddRef() override { return 1; }
  int VELMORA_CALL Release() override { return 0; }
  int VELMORA_CALL FindColumn(const char*) override { return 0; }
  const char* VELMORA_CALL GetStr(const char*) override { return "T"; }
  char VELMORA_CALL GetChar(const char*) override { return 'C'; }
  double VELMORA_CALL GetDouble(const char*) override { return -1234567.5; }
  int VELMORA_CALL GetInt(const char*) override { return -1234567; }
  int VELMORA_CALL GetRowCount() override { return 1; }
};

struct Outputs {
  std::string deal_text;
  std::string entrust_text;
  std::vector<uint8_t> record;
};

Outputs Convert() {
  Outputs out;
  FixedRow row;
  char text[kReportTextSize];
  BuildReportText(&row, 'B', text);
  out.deal_text = text;
  BuildReportText(&row, 'A', text);
  out.entrust_text = text;
  // Deal text: futu_business_price and business_amount are fields 7 and 8,
  // futu_entrust_price field 18.
  std::vector<std::string> fields(43, "1");
  fields[7] = "12.5";
  fields[8] = "1.5e3";
  fields[18] = "-0.25";
  out.record.assign(304, 0);
  FillRecordFromText(report_test::JoinFields(fields).c_str(), 23, 'B', out.record.data());
  return out;
}

class CommaLocale : public ::testing::Test {
 protected:
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
  }
};

TEST_F(CommaLocale, ConversionsGiveTheSameBytesAsUnderC) {
  const Outputs c = Convert();
  // The C runtime on Windows knows the locale by its own name.
  const char* name = std::setlocale(LC_ALL, "de_DE.UTF-8");
  if (name == nullptr) name = std::setlocale(LC_ALL, "German_Germany.1252");
  if (name == nullptr) GTEST_SKIP() << "no German locale on this machine";
  // MinGW's C++ library has no named locales: there only the C one changes.
  try {
    std::locale::global(std::locale(name));
  } catch (const std::runtime_error&) {
#if !defined(_WIN32)
    GTEST_SKIP() << "locale " << name << " is not installed for C++ streams";
#endif
  }
  ASSERT_STREQ(std::localeconv()->decimal_point, ",") << "the locale does not use a comma";

  const Outputs de = Convert();
  EXPECT_EQ(de.deal_text, c.deal_text);
  EXPECT_EQ(de.entrust_text, c.entrust_text);
  EXPECT_EQ(de.record, c.record);

  // And both are the locale-free forms.
  EXPECT_NE(c.deal_text.find("\x01-1234567.500000\x01"), std::string::npos) << c.deal_text;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&c.record[108]), 8),
            report_test::LittleEndianDouble(12.5));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&c.record[116]), 8),
            report_test::LittleEndianDouble(1500.0));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&c.record[196]), 8),
            report_test::LittleEndianDouble(-0.25));
}

}  // namespace
}  // namespace velmora
