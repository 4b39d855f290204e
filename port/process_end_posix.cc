/*
 * A constant answer without state, so any thread may ask at any time.
 */
#include "port/process_end.h"

namespace velmora {

bool ProcessIsEnding() { return false; }

}  // namespace velmora
