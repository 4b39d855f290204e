/*
 * Turns a command line into a printed report and an exit code. Run settles the arguments first,
 * then makes one call to ReadConfigurationReport and prints from its result. The report goes to
 * `out`, while refused arguments and unreadable files are told on `err`.
 */
#include "tools/velmora-config/config_check.h"

#include "plugin/configuration.h"
#include "util/escaped_text.h"
#include "velmora_version.h"

namespace velmora::config_check {
namespace {

constexpr const char kUsage[] =
    "usage: velmora-config [FILE]\n"
    "       velmora-config --version | -h | --help\n"
    "\n"
    "Reads FILE (default: velmora.ini in the current folder) as the plug-in reads\n"
    "it at its start, and prints the settings that would be in force, each with\n"
    "its value and whether it comes from the file or is the default, then every\n"
    "warning the plug-in would write to its receive log at that start. Lines\n"
    "starting with # or ; are comments.\n"
    "\n"
    "Exit status:\n"
    "  0  the file is clean\n"
    "  1  the file has warnings (the values apply as printed all the same)\n"
    "  2  the file cannot be read at all (missing, not a regular file, or not\n"
    "     readable: the plug-in starts with the defaults), or a bad command line\n";

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string path = "velmora.ini";
  bool path_given = false;
  // Arguments act from left to right: "a.ini --help" prints the help and returns 0, but "a.ini
  // b.ini --help" is refused at b.ini.
  for (const std::string& arg : args) {
    if (arg == "-h" || arg == "--help") {
      out << kUsage;
      return kClean;
    }
    if (arg == "--version") {
      out << "velmora-config " << kVersion << "\n";
      return kClean;
    }
    // A lone "-" and an empty argument are taken as file names, not as options.
    if ((!arg.empty() && arg[0] == '-' && arg != "-") || path_given) {
      err << "velmora-config: unexpected argument \"" << Escaped(arg) << "\"\n" << kUsage;
      return kUnreadable;
    }
    path = arg;
    path_given = true;
  }

  const ConfigurationReport report = ReadConfigurationReport(path.c_str());
  out << "velmora " << kVersion << ", settings file " << Escaped(path) << "\n";
  out << "settings in force:\n";
  // The index k ties together the key's name, its value and its source, so all three must keep one
  // order.
  for (size_t k = 0; k < kSettingKeyCount; ++k) {
    out << "  " << kSettingKeys[k] << "=" << SettingValue(report.settings, k)
        << (report.sources[k] == SettingSource::kFile ? " (file)" : " (default)") << "\n";
  }
  if (report.problems.empty()) {
    out << "warnings: none\n";
  } else {
    out << "warnings: " << report.problems.size() << "\n";
    for (const ConfigurationProblem& p : report.problems) {
      out << "  " << ProblemText(report, p) << "\n";
    }
  }
  // This comes after the report, so the defaults are listed even without a file, and before the
  // last return, which would give 0 for a missing file since that has no problems.
  if (!report.found) {
    err << "velmora-config: " << Escaped(path)
        << (report.problems.empty() ? " does not exist" : " cannot be read as a regular file")
        << "; the plug-in starts with the defaults\n";
    return kUnreadable;
  }
  return report.problems.empty() ? kClean : kWarnings;
}

}  // namespace velmora::config_check
