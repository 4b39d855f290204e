// What the host objects ask of the strictness settings on their calls. Each
// check is an atomic load or two while the host is kind. Thread-safe.
#ifndef VELMORA_HOSTSIM_STRICT_CHECKS_H_
#define VELMORA_HOSTSIM_STRICT_CHECKS_H_

#include <string>

#include "hostsim/strict_host.h"

namespace velmora::hostsim {

bool KeepTagsOnPrepare();
bool PoisonAfterUnload();
// True when this call of `call` is to fail; counts the fault.
bool InjectFault(HostCall call);
// Counts a call through a poisoned object; keeps the first descriptions.
void CountPoisonedCall(const std::string& description);

}  // namespace velmora::hostsim

#endif  // VELMORA_HOSTSIM_STRICT_CHECKS_H_
