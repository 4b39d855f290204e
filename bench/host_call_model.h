// The host calls that the designed push path makes for one in-order report,
// and nothing else: read the function id and issue type, open the body (raw
// bytes, unpacker, QH and LY), a packer, for issue types 17 and 23 the record
// set into tag 54, the copy through the message's serialised image, the
// post, and giving everything back. Run on
// its own it tells what the design asks of the host, apart from the
// plug-in's code; the record is left zero, so no conversion is in it.
#ifndef VELMORA_BENCH_HOST_CALL_MODEL_H_
#define VELMORA_BENCH_HOST_CALL_MODEL_H_

#include "plugin/host_interfaces.h"

namespace velmora::bench {

void ReplayPushHostCalls(IHostContext* context, IHostMessage* message, int issue_type);

}  // namespace velmora::bench

#endif  // VELMORA_BENCH_HOST_CALL_MODEL_H_
