/*
 * Picks out expired log files by their names alone and deletes them. DeleteOldLogFiles lists the
 * folder, has ParseLogFileName split each regular file's name, and compares day counts from
 * DaysOfDate, so ages come out right across month and year ends. A name that fails a step is
 * skipped, which keeps the file.
 */
#include "log/log_retention.h"

#include <string>
#include <vector>

#include "port/civil_date.h"
#include "port/folder_items.h"

namespace velmora {
namespace {

constexpr std::string_view kTails[] = {"pushlog", "recvlog"};
constexpr std::string_view kSuffix = ".log";
constexpr size_t kDigits = 8;

bool KnownTail(std::string_view tail) {
  for (std::string_view known : kTails) {
    if (tail == known) return true;
  }
  return false;
}

}  // namespace

bool ParseLogFileName(std::string_view name, int* date, std::string_view* tail) {
  // At least 14 bytes pass (8 digits, "-", one more, ".log"), which keeps the indexing and substr
  // calls below in range.
  if (name.size() <= kDigits + 1 + kSuffix.size()) return false;
  int value = 0;
  for (size_t i = 0; i < kDigits; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    // Eight digits give at most 99999999, which fits an int. The calendar is not checked here:
    // 20240231 parses.
    value = value * 10 + (name[i] - '0');
  }
  if (name[kDigits] != '-') return false;
  if (name.substr(name.size() - kSuffix.size()) != kSuffix) return false;
  const std::string_view middle =
      name.substr(kDigits + 1, name.size() - kDigits - 1 - kSuffix.size());
  if (!KnownTail(middle)) return false;
  *date = value;
  *tail = middle;
  return true;
}

bool DaysOfDate(int date, long* days) {
  const long year = date / 10000;
  const int month = date / 100 % 100;
  const int day = date % 100;
  // The month must be checked before it indexes kMonthDays.
  if (date < 0 || month < 1 || month > 12 || day < 1) return false;
  static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kMonthDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  *days = static_cast<long>(DaysFromCivil(date));
  return true;
}

int DeleteOldLogFiles(const char* folder, std::string_view tail, int today, int keep_days) {
  long today_days = 0;
  if (folder == nullptr || keep_days < 1 || !KnownTail(tail) || !DaysOfDate(today, &today_days)) {
    return 0;
  }
  int deleted = 0;
  // Retention runs at a start and at a roll of the log: a failure here must
  // never end the caller, so the bad_alloc of a list is swallowed.
  try {
    std::vector<FolderItem> items;
    if (!ListFolder(folder, &items)) return 0;
    for (const FolderItem& item : items) {
      int date = 0;
      std::string_view item_tail;
      long days = 0;
      if (!item.regular_file || !ParseLogFileName(item.name, &date, &item_tail)) continue;
      if (item_tail != tail || !DaysOfDate(date, &days)) continue;
      // With today_days 19800 and keep_days 7 the limit is 19793: that day's file goes, 19794 to
      // 19800 stay. Later dates exceed the limit and stay too.
      if (days > today_days - keep_days) continue;
      const std::string path = std::string(folder) + "/" + item.name;
      int error = 0;
      if (DeleteOneFile(path.c_str(), &error)) ++deleted;
    }
  } catch (...) {
  }
  // After an exception this still counts the files deleted before it.
  return deleted;
}

}  // namespace velmora
