// The checker's own reading of the four report records (issue types 17 and
// 23, deal and entrust): where each field lies, and what it must hold for a
// given report. A record may come from a pushed text or from a query row;
// each field must hold what one of the two ways gives, and a field that only
// one way fills may be zero. Tables are constant: safe from any thread.
#ifndef VELMORA_SIM_RECORD_CHECK_H_
#define VELMORA_SIM_RECORD_CHECK_H_

#include <cstdint>
#include <string>

#include "sim/report_model.h"

namespace velmora::sim {

// The size a record of the issue type has: 248 or 304; 0 for others.
int RecordSize(int issue_type);

// The account (the int32 fund_account) and the report_id text of a record;
// false when the record is too short.
bool IdentifyRecord(const std::string& record, int issue_type, char kind, int32_t* fund_account,
                    std::string* report_id);

// Empty when `record` is right for `report`; else what is wrong, naming the
// first field that holds something else.
std::string CheckRecord(const std::string& record, int issue_type, const Report& report);

// Empty when a delivered raw report text is right for `report`; else what is
// wrong, naming the first field that differs.
std::string CheckReportText(const std::string& text, const Report& report);

}  // namespace velmora::sim

#endif  // VELMORA_SIM_RECORD_CHECK_H_
