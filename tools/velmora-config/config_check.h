// velmora-config's work, apart from its main() so that tests run it in
// process: reads a settings file with the plug-in's own reader and prints the
// settings in force and every warning the plug-in would log at its start.
//
// Thread-safety: none needed; it reads the file and writes only to `out` and
// `err`.
#ifndef VELMORA_TOOLS_VELMORA_CONFIG_CONFIG_CHECK_H_
#define VELMORA_TOOLS_VELMORA_CONFIG_CONFIG_CHECK_H_

#include <ostream>
#include <string>
#include <vector>

namespace velmora::config_check {

// Exit codes.
constexpr int kClean = 0;
constexpr int kWarnings = 1;
constexpr int kUnreadable = 2;  // no regular file to read, or a bad command line

// `args` are the command line's arguments after the program's name.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace velmora::config_check

#endif  // VELMORA_TOOLS_VELMORA_CONFIG_CONFIG_CHECK_H_
