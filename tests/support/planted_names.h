// Things planted where the plug-in writes a file, as an intruder or a stray
// script might: a FIFO, a link, a device, a socket, a folder. POSIX only.
#ifndef VELMORA_TESTS_SUPPORT_PLANTED_NAMES_H_
#define VELMORA_TESTS_SUPPORT_PLANTED_NAMES_H_

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace velmora::testing {

class PlantedNames {
 public:
  // The file a planted link points at, and the name a dangling one does.
  static constexpr const char* kVictim = "victim";
  static constexpr const char* kVictimBytes = "precious";
  static constexpr const char* kDanglingTarget = "made-through-link";

  PlantedNames() { WriteFile(kVictim, kVictimBytes); }
  ~PlantedNames() {
    for (const int fd : sockets_) (void)::close(fd);
  }
  PlantedNames(const PlantedNames&) = delete;
  PlantedNames& operator=(const PlantedNames&) = delete;

  // Plants `kind` at `name`: "fifo", "link" (to the victim, by its absolute
  // path), "dangling" (a link to a name that is not there), "device" (a node
  // like /dev/null: needs root), "socket", "folder" or "file"; "nothing"
  // plants nothing. False when it could not be made.
  bool Plant(const std::string& kind, const std::string& name) {
    const char* n = name.c_str();
    if (kind == "nothing") return true;
    if (kind == "fifo") return ::mkfifo(n, 0600) == 0;
    if (kind == "link") return ::symlink(Absolute(kVictim).c_str(), n) == 0;
    if (kind == "dangling") return ::symlink(Absolute(kDanglingTarget).c_str(), n) == 0;
    if (kind == "device") return ::mknod(n, S_IFCHR | 0666, makedev(1, 3)) == 0;
    if (kind == "folder") return ::mkdir(n, 0700) == 0;
    if (kind == "file") {
      WriteFile(n, "old bytes, longer than the new");
      return true;
    }
    if (kind == "socket") {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (fd < 0) return false;
      sockets_.push_back(fd);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, n, sizeof(address.sun_path) - 1);
      return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    return false;
  }

  // "missing", "file", "link", "folder" or "other", the name itself looked at.
  static std::string KindOf(const std::string& name) {
    struct stat status {};
    if (::lstat(name.c_str(), &status) != 0) return "missing";
    if (S_ISREG(status.st_mode)) return "file";
    if (S_ISLNK(status.st_mode)) return "link";
    if (S_ISDIR(status.st_mode)) return "folder";
    return "other";
  }

  // Whether nothing was written through a link: the victim as it was, and
  // nothing made where the dangling link points.
  static bool NothingWrittenThroughALink() {
    return ReadFile(kVictim) == kVictimBytes && KindOf(kDanglingTarget) == "missing";
  }

 private:
  // Links point out of the folders the plug-in writes in, as an attacker's do.
  static std::string Absolute(const char* name) {
    char here[4096];
    return ::getcwd(here, sizeof(here)) != nullptr ? std::string(here) + "/" + name : name;
  }

  std::vector<int> sockets_;
};

}  // namespace velmora::testing

#endif  // VELMORA_TESTS_SUPPORT_PLANTED_NAMES_H_
