// Making one folder from a narrow name. std::filesystem cannot stand in on
// Windows: it converts narrow names by the C runtime's locale, not the ANSI
// code page that std::fopen uses, and fails on any byte above 0x7F.
#ifndef VELMORA_PORT_FOLDER_H_
#define VELMORA_PORT_FOLDER_H_

namespace velmora {

// Makes the folder `name` (its parent must exist). The name is a narrow text
// in the encoding std::fopen takes. Returns false when no folder was made,
// also when one exists already.
bool MakeOneFolder(const char* name);

}  // namespace velmora

#endif  // VELMORA_PORT_FOLDER_H_
