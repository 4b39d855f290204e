// The one open behind every file the plug-in opens on POSIX.
#ifndef VELMORA_PORT_REGULAR_OPEN_POSIX_H_
#define VELMORA_PORT_REGULAR_OPEN_POSIX_H_

namespace velmora {

// open(2) of `name` with `flags` (mode 0666 for a file it creates), never
// waiting: the descriptor is kept only when it is a regular file (or, with
// `any_kind`, whatever it is), else closed with errno ENXIO. -1 with errno set
// when it could not be opened.
int OpenRegular(const char* name, int flags, bool any_kind = false);

}  // namespace velmora

#endif  // VELMORA_PORT_REGULAR_OPEN_POSIX_H_
