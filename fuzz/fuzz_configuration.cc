// ReadConfiguration on fuzzed "velmora.ini" contents. Beyond the sanitizers:
// the intervals never fall below their floors, and the same bytes read with
// LF or with CR LF line ends give the same settings.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "plugin/configuration.h"

namespace {

bool Same(const velmora::Settings& a, const velmora::Settings& b) {
  return a.query_seconds == b.query_seconds && a.heart_seconds == b.heart_seconds &&
         a.log_on == b.log_on && a.timed_query_on == b.timed_query_on;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velmora::fuzz::EnterScratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velmora::fuzz::Fail;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  velmora::fuzz::WriteText("velmora.ini", bytes);
  const velmora::Settings settings = velmora::ReadConfiguration("velmora.ini");
  if (settings.query_seconds < 10) Fail("query interval below 10 seconds");
  if (settings.heart_seconds < 60) Fail("heartbeat interval below 60 seconds");

  // Lines without a CR of their own, ended LF and then CR LF, read alike.
  if (bytes.find('\r') == std::string::npos) {
    std::string crlf;
    for (char c : bytes) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    velmora::fuzz::WriteText("velmora.ini", crlf);
    if (!Same(settings, velmora::ReadConfiguration("velmora.ini"))) {
      Fail("CR LF line ends read differently from LF");
    }
  }
  return 0;
}
