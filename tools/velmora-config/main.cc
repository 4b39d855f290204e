// velmora-config [FILE]: checks a settings file as the plug-in reads it
// (config_check.h says what it prints and its exit codes).
#include <iostream>
#include <string>
#include <vector>

#include "tools/velmora-config/config_check.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  try {
    return velmora::config_check::Run(args, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "velmora-config: " << e.what() << "\n";
    return velmora::config_check::kUnreadable;
  }
}
