// The check of a subscribe request's position_str. Accepted: nothing, the
// empty text, any text that begins with '0', and at least 18 decimal digits
// whose first eight are a calendar date YYYYMMDD. A pure function; safe on any
// thread.
#ifndef VELMORA_SUBSCRIBE_POSITION_VALIDATION_H_
#define VELMORA_SUBSCRIBE_POSITION_VALIDATION_H_

namespace velmora {

// `text` may be null. No upper bound on the length: the caller cuts when storing.
bool IsValidPosition(const char* text);

}  // namespace velmora

#endif  // VELMORA_SUBSCRIBE_POSITION_VALIDATION_H_
