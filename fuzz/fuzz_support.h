// What the fuzz targets share: a reader that turns the fuzzer's bytes into
// choices front to back (so a seed can be written by hand, see seeds.py), a
// result set built from those choices, and the simulated host the plug-in
// runs on, in a working folder of its own that is given back at exit.
#ifndef VELMORA_FUZZ_FUZZ_SUPPORT_H_
#define VELMORA_FUZZ_FUZZ_SUPPORT_H_

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "hostsim/linked_plugin.h"
#include "hostsim/sim_host.h"

namespace velmora::fuzz {

// Reads the input front to back; past its end every read gives zeros.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : p_(data), left_(size) {}

  uint8_t Byte() {
    if (left_ == 0) return 0;
    --left_;
    return *p_++;
  }
  bool Flag() { return (Byte() & 1) != 0; }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  int32_t I32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return static_cast<int32_t>(v);
  }
  // A length byte (255: a 16-bit length follows), then that many bytes.
  std::string Text() {
    size_t n = Byte();
    if (n == 255) n = U16();
    if (n > left_) n = left_;
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    left_ -= n;
    return s;
  }
  size_t left() const { return left_; }

 private:
  const uint8_t* p_;
  size_t left_;
};

// Column names the plug-in reads or writes; a name byte below their count
// picks one, anything else reads a name from the input.
inline const std::vector<std::string>& ColumnNames() {
  static const std::vector<std::string> names = {"fund_account",
                                                 "branch_no",
                                                 "password",
                                                 "position_str",
                                                 "noreport_flag",
                                                 "plus_send",
                                                 "LY",
                                                 "QH",
                                                 "error_no",
                                                 "error_info",
                                                 "entrust_status",
                                                 "position",
                                                 "entrust_no",
                                                 "futures_account",
                                                 "futu_exch_type",
                                                 "business_id",
                                                 "business_no",
                                                 "futu_code",
                                                 "entrust_bs",
                                                 "futures_direction",
                                                 "futu_business_price",
                                                 "business_amount",
                                                 "hedge_type",
                                                 "report_id",
                                                 "firm_id",
                                                 "operator_no",
                                                 "client_group",
                                                 "entrust_amount",
                                                 "total_business_amount",
                                                 "withdraw_amount",
                                                 "futu_entrust_price",
                                                 "batch_no",
                                                 "entrust_type",
                                                 "amount_per_hand",
                                                 "forcedrop_reason",
                                                 "init_date",
                                                 "business_time",
                                                 "confirm_id",
                                                 "frozen_fare",
                                                 "entrust_occasion",
                                                 "futu_entrust_price2",
                                                 "entrust_prop",
                                                 "arbit_code",
                                                 "entrust_reference",
                                                 "session_no",
                                                 "entrust_time",
                                                 "error_message",
                                                 "second_code",
                                                 "weave_type",
                                                 "delta_entrust_fare",
                                                 "delta_business_fare",
                                                 "delta_entrust_margin",
                                                 "delta_hold_margin",
                                                 "delta_entrust_premium",
                                                 "delta_premium",
                                                 "delta_drop_income",
                                                 "delta_drop_income_float",
                                                 "issue_type",
                                                 "business_type",
                                                 "futu_hb_raw"};
  return names;
}

inline hostsim::Item FuzzItem(FuzzInput& in) {
  switch (in.Byte() % 4) {
    case 0:
      return hostsim::Item();
    case 1:
      return hostsim::Item::Int(in.I32());
    case 2:
      return hostsim::Item::Text(in.Text());
    default:
      return hostsim::Item::Raw(in.Text());
  }
}

// Up to 8 columns of any type and up to 2 rows of any cells.
inline hostsim::ResultSet FuzzSet(FuzzInput& in) {
  static const char kTypes[] = {'I', 'S', 'C', 'R'};
  hostsim::ResultSet set;
  const int columns = in.Byte() % 9;
  for (int i = 0; i < columns; ++i) {
    const uint8_t pick = in.Byte();
    const auto& names = ColumnNames();
    hostsim::ColumnDef c;
    c.name = pick < names.size() ? names[pick] : in.Text();
    c.type = kTypes[in.Byte() % 4];
    set.columns.push_back(c);
  }
  const int rows = in.Byte() % 3;
  for (int r = 0; r < rows; ++r) {
    set.rows.emplace_back();
    for (int i = 0; i < columns; ++i) set.rows.back().push_back(FuzzItem(in));
  }
  return set;
}

inline void SetRaw(hostsim::SimMessage* m, int tag, const std::string& bytes) {
  m->GetField(tag)->SetRaw(bytes.data(), static_cast<int>(bytes.size()));
}

// A position text: date 20261222 and a ten-digit sequence.
inline std::string Position(uint32_t sequence) {
  char text[32];
  std::snprintf(text, sizeof text, "20261222%010u", sequence);
  return text;
}

// Stops the program with a message: the fuzzer reports it as a crash.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// Makes a fresh working folder under the temporary folder and changes into
// it, so the plug-in's velmora.ini, ./flow and ./Log stay out of the way.
inline void EnterScratchFolder() {
  namespace fs = std::filesystem;
  static fs::path folder;
  char name[] = "/tmp/velmora-fuzz-XXXXXX";
  if (mkdtemp(name) == nullptr) Fail("no scratch folder");
  folder = name;
  fs::current_path(folder);
  std::atexit([] {
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(folder, ec);
  });
}

inline void WriteText(const char* path, const std::string& bytes) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) Fail("cannot write a file in the scratch folder");
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    Fail("short write in the scratch folder");
  }
  std::fclose(f);
}

}  // namespace velmora::fuzz

#endif  // VELMORA_FUZZ_FUZZ_SUPPORT_H_
