#include "port/thread_end.h"

namespace velmora {

void EndThreadAtUnload(std::thread& thread) {
  if (thread.joinable()) thread.join();
}

}  // namespace velmora
