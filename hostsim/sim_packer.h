// The host's packer and unpacker, made by SimContext. Both start with a
// reference count of 0; the count reaching 0 destroys them. Each is used by
// one thread at a time.
//
// Packer: BeginPack starts a new set (freeing the previous buffer), AddField
// declares the columns, then each AddStr/AddInt/AddChar/AddRaw fills the next
// cell of the current row, converted to the column's type: 'I' keeps an
// integer and reads any other value as a decimal number; 'S' and 'C' keep a
// text (an integer as its decimal text, a character as a one-character
// text); 'R' keeps bytes (an integer as its decimal text). A row is complete
// when every column has a value. EndPack completes a partial row with empty
// cells and encodes the set into a buffer that the packer owns until
// FreePackBuf, the next BeginPack or its destruction.
//
// Unpacker: the decoded set; its getters read the first row by column name.
// A text or raw cell read as a number is read as a decimal; an integer cell
// read as a text gives its decimal text (as a character, its first one); an
// absent column or empty cell gives null, 0, 0.0 and the character 0.
//
// Both carry a poison mark of the context that made them (`maker`, null for
// none): every call counts against it (object_mark.h).
#ifndef VELMORA_HOSTSIM_SIM_PACKER_H_
#define VELMORA_HOSTSIM_SIM_PACKER_H_

#include <memory>

#include "hostsim/sim_host.h"

namespace velmora::hostsim {

IPacker* NewPacker(std::shared_ptr<ContextObjects> maker);
IUnpacker* NewUnpacker(ResultSet set, std::shared_ptr<ContextObjects> maker);

}  // namespace velmora::hostsim

#endif  // VELMORA_HOSTSIM_SIM_PACKER_H_
