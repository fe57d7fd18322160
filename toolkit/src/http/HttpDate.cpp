/*
 * Converts between time_t and HTTP date text in UTC, using fixed English names so the result never
 * depends on locale. Parsing accepts three textual forms and rejects a month or field outside its
 * range.
 */
#include "http/HttpDate.h"

#include <time.h>

#include <cstdio>
#include <cstring>

namespace Wt::http {
namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string formatHttpDate(std::time_t t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::tm tm{};
  gmtime_r(&t, &tm);
  // Built by hand: strftime would follow the process's locale for the names.
  char buffer[40];
  // tm_wday runs from 0 to 6 and tm_mon from 0 to 11, so they index the name tables directly.
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buffer;
}

std::optional<std::time_t> parseHttpDate(const std::string& text) {
  char month[4] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  char rest[8] = {};
  const char* s = text.c_str();
  // A comma after the weekday marks the preferred and RFC 850 forms; the asctime form has none.
  const char* comma = std::strchr(s, ',');
  bool ok = false;
  if (comma) {
    // "Sun, 06 Nov 1994 08:49:37 GMT" or "Sunday, 06-Nov-94 08:49:37 GMT"
    ok = std::sscanf(comma + 1, " %2d %3s %4d %2d:%2d:%2d %3s", &day, month, &year, &hour, &minute,
                     &second, rest) == 7 ||
         std::sscanf(comma + 1, " %2d-%3s-%4d %2d:%2d:%2d %3s", &day, month, &year, &hour, &minute,
                     &second, rest) == 7;
    if (ok && std::strcmp(rest, "GMT") != 0) ok = false;
    // Two-digit years pivot at 70: 94 becomes 1994 and 05 becomes 2005.
    if (ok && year < 100) year += year < 70 ? 2000 : 1900;
  } else {
    // "Sun Nov  6 08:49:37 1994"
    char weekday[4] = {};
    ok = std::sscanf(s, "%3s %3s %2d %2d:%2d:%2d %4d", weekday, month, &day, &hour, &minute,
                     &second, &year) == 7;
  }
  if (!ok) return std::nullopt;
  int mon = -1;
  for (int i = 0; i < 12; ++i)
    if (std::strcmp(month, kMonths[i]) == 0) mon = i;
  // A seconds value of 60 is let through for a leap second.
  if (mon < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return timegm(&tm);
}

}  // namespace Wt::http
