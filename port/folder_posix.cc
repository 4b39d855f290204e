/*
 * Makes one folder with mkdir, whose mode 0777 the process's umask narrows: 022 leaves 0755.
 */
#include <sys/stat.h>

#include "port/folder.h"

namespace velmora {

bool MakeOneFolder(const char* name) { return name != nullptr && ::mkdir(name, 0777) == 0; }

}  // namespace velmora
