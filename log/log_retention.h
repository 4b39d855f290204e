// Keeping only so many days of log files: which names are log files, by what
// date, and the deletion of the older ones. Only a regular file whose name is
// exactly eight digits, "-", the writer's name tail and ".log" counts; every
// other name in the folder is left alone.
//
// Stateless; thread-safe.
#ifndef VELMORA_LOG_LOG_RETENTION_H_
#define VELMORA_LOG_LOG_RETENTION_H_

#include <string_view>

namespace velmora {

// True when `name` is exactly eight digits followed by "-pushlog.log" or
// "-recvlog.log", with *date set to the digits' number and *tail to
// "pushlog" or "recvlog".
bool ParseLogFileName(std::string_view name, int* date, std::string_view* tail);

// Days from 1970-01-01 to the local date `date` (year * 10000 + month * 100 +
// day); false for a date that is not one of the calendar.
bool DaysOfDate(int date, long* days);

// Deletes, from `folder`, the log files of `tail` ("pushlog" or "recvlog")
// older than the `keep_days` days that end with `today`: with 1 only today's
// file is kept. Nothing for keep_days < 1 (keep all), for another tail or for
// an invalid `today`; a file named with a date not of the calendar, or later
// than today, is kept. A file that cannot be deleted is left; returns how
// many were deleted.
int DeleteOldLogFiles(const char* folder, std::string_view tail, int today, int keep_days);

}  // namespace velmora

#endif  // VELMORA_LOG_LOG_RETENTION_H_
