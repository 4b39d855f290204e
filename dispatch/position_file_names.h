// The position file names saved under since the dispatcher started, to find
// accounts that share one file where file names ignore letter case (Windows,
// NTFS): "ab" and "AB" both save to ./flow/ab_position.con there. The names
// stay as they are; the clash is only reported. Owned by the dispatcher,
// which makes it anew at each start; not thread-safe.
#ifndef VELMORA_DISPATCH_POSITION_FILE_NAMES_H_
#define VELMORA_DISPATCH_POSITION_FILE_NAMES_H_

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velmora {

class PositionFileNames {
 public:
  // Notes that `account`, the text the file name is formed from, saved.
  // Returns true the first time it names a file that, ignoring ASCII letter
  // case, an account of another text named before; `*earlier` then gets the
  // first such text. A text seen before costs no allocation.
  bool FirstCaseClash(const char* account, std::string* earlier);

 private:
  // Folded name -> the texts seen with it, in order (nearly always one).
  std::map<std::string, std::vector<std::string>, std::less<>> texts_;
};

}  // namespace velmora

#endif  // VELMORA_DISPATCH_POSITION_FILE_NAMES_H_
