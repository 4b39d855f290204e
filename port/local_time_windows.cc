#include <windows.h>

#include "port/local_time.h"

namespace velmora {

// The system's time zone, as every other program on the machine shows it. The
// C runtime's localtime would follow a TZ variable instead, read in its own
// format: a zone name such as "Asia/Shanghai" comes out as UTC.
LocalDateTime SystemLocalNow() {
  SYSTEMTIME st;
  ::GetLocalTime(&st);
  LocalDateTime t;
  t.date = st.wYear * 10000 + st.wMonth * 100 + st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  t.millisecond = st.wMilliseconds;
  return t;
}

}  // namespace velmora
