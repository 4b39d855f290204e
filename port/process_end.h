// Whether the library is being unloaded because its process ends, rather than
// freed by a host that goes on running. Windows ends every other thread of the
// process before it unloads the library then, so nothing is left to wait for;
// a FreeLibrary leaves them running. On POSIX exit() destroys the library's
// statics while the other threads still run, so this is always false there.
#ifndef VELMORA_PORT_PROCESS_END_H_
#define VELMORA_PORT_PROCESS_END_H_

namespace velmora {

bool ProcessIsEnding();

}  // namespace velmora

#endif  // VELMORA_PORT_PROCESS_END_H_
