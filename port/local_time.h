// The system's local date and time, read the way each platform's users expect:
// the system clock's LocalNow.
#ifndef VELMORA_PORT_LOCAL_TIME_H_
#define VELMORA_PORT_LOCAL_TIME_H_

#include "port/clock.h"

namespace velmora {

// Now in the system's time zone, to the millisecond. Thread-safe.
LocalDateTime SystemLocalNow();

}  // namespace velmora

#endif  // VELMORA_PORT_LOCAL_TIME_H_
