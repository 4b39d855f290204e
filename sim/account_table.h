// The figures of a finished run per account: a table for people, printed
// after the summary, and the same rows as JSON. Its totals row adds up the
// rows (most held: the largest), so it must agree with the summary. Pure
// functions; numbers are written without the process locale.
#ifndef VELMORA_SIM_ACCOUNT_TABLE_H_
#define VELMORA_SIM_ACCOUNT_TABLE_H_

#include <string>

#include "sim/summary.h"

namespace velmora::sim {

std::string AccountTable(const Summary& s);
// A JSON array, one object per account, in account order.
std::string AccountJson(const Summary& s);

}  // namespace velmora::sim

#endif  // VELMORA_SIM_ACCOUNT_TABLE_H_
