/*
 * Converts between UTC date fields and a signed 32-bit count of seconds since 1970 by integer
 * arithmetic alone. The current time is read as date fields and goes through utc_totalsec; gmtime
 * and localtime both end in utc_comtime, localtime after shifting the count by the zone's minutes.
 * Both write the same thread-local record, so a caller that needs two results must copy the first
 * before asking for the second.
 */
#include "iolib/progclock.h"

#include "platform/clock.h"

namespace zub {

namespace {

constexpr int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int days_before_month[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr std::int64_t last_count = 2147483647;
constexpr int last_year = 138;  // 2038, in years since 1900

bool is_leap(std::int64_t years_since_1900) { return years_since_1900 % 4 == 0; }

int month_length(std::int64_t month, std::int64_t years_since_1900) {
  if (month == 1 && is_leap(years_since_1900)) return 29;
  return month_days[month];
}

thread_local std::tm t_split_record;

}  // namespace

clock_count utc_totalsec(int years, int month, int day, int hour, int minute, int second) {
  if (years < 70 || years > last_year) return -1;
  std::int64_t y = years, mo = month, d = day, h = hour, mi = minute, s = second;

  // Over-long fields carry upwards; the remainder stays (truncating division).
  mi += s / 60;
  s %= 60;
  h += mi / 60;
  mi %= 60;
  d += h / 24;
  h %= 24;
  y += mo / 12;
  mo %= 12;
  // A negative month cannot index the tables; the smaller fields may stay negative, since the
  // final sum subtracts them.
  if (mo < 0) return -1;

  // d counts from 0, so equality already means the next month: month 0 with d 31 becomes month 1
  // with d 0.
  while (d >= month_length(mo, y)) {
    d -= month_length(mo, y);
    if (++mo == 12) {
      mo = 0;
      ++y;
    }
    if (y > last_year) return -1;  // already beyond the range: no need to walk further
  }

  // Counts a leap year's extra day from January on; the next line takes it back before March. 1
  // March 1972 gives 1 + 730 + 59 + 0 = 790 days.
  std::int64_t leap_days = (y - 70 + 2) / 4;
  if (is_leap(y) && mo < 2) --leap_days;
  const std::int64_t days = leap_days + 365 * (y - 70) + days_before_month[mo] + d;
  const std::int64_t count = days * 86400 + h * 3600 + mi * 60 + s;
  if (count > last_count || count <= 0) return -1;
  return static_cast<clock_count>(count);
}

std::tm* utc_comtime(std::uint32_t t) {
  std::tm* record = &t_split_record;
  *record = std::tm{};

  record->tm_sec = static_cast<int>(t % 60);
  t /= 60;
  record->tm_min = static_cast<int>(t % 60);
  t /= 60;  // hours from here on

  constexpr std::uint32_t hours_per_block = 35064;  // four years, 1461 days
  const std::uint32_t blocks = t / hours_per_block;
  std::uint32_t day_count = 1461 * blocks;
  int year = 70 + 4 * static_cast<int>(blocks);
  t %= hours_per_block;
  // Takes off at most three whole years, as t is now below four; day_count keeps the days since
  // 1970 for the weekday.
  for (;;) {
    const std::uint32_t year_hours = is_leap(year) ? 8784 : 8760;
    if (t < year_hours) break;
    day_count += year_hours / 24;
    t -= year_hours;
    ++year;
  }

  record->tm_hour = static_cast<int>(t % 24);
  const int day_of_year = static_cast<int>(t / 24);
  day_count += static_cast<std::uint32_t>(day_of_year);
  record->tm_wday = static_cast<int>((day_count + 4) % 7);  // 1970-01-01 was a Thursday
  record->tm_yday = day_of_year;
  record->tm_year = year;
  record->tm_isdst = 0;

  int n = day_of_year + 1;
  int month = 0;
  if (is_leap(year) && n == 60) {
    month = 1;
    n = 29;
  } else {
    // Past 29 February the day number drops by one to fit the 28-day table: 1 March goes from 61
    // to 60, then 29, then 1.
    if (is_leap(year) && n > 60) --n;
    while (n > month_days[month]) {
      n -= month_days[month];
      ++month;
    }
  }
  record->tm_mon = month;
  record->tm_mday = n;
  record->tm_gmtoff = 0;
  record->tm_zone = "GMT";
  return record;
}

clock_count time(clock_count* t) {
  const system_time now = GetSystemTime();  // milliseconds dropped, not rounded
  const clock_count count = utc_totalsec(now.year - 1900, now.month - 1, now.day - 1, now.hour,
                                         now.minute, now.second);
  if (t != nullptr) *t = count;
  return count;
}

std::tm* gmtime(const clock_count* t) {
  if (t == nullptr) return nullptr;
  return utc_comtime(static_cast<std::uint32_t>(*t));
}

std::tm* localtime(const clock_count* t) {
  if (t == nullptr) return nullptr;
  time_zone_information zone;
  const int in_force = GetTimeZoneInformation(&zone);
  // The bias is in minutes and positive west of UTC, so -60 adds 3600 seconds.
  std::int64_t local = static_cast<std::int64_t>(*t) - zone.bias * 60;
  if (in_force == TIME_ZONE_ID_STANDARD) local -= zone.standard_bias * 60;
  if (in_force == TIME_ZONE_ID_DAYLIGHT) local -= zone.daylight_bias * 60;
  return utc_comtime(static_cast<std::uint32_t>(local));
}

}  // namespace zub
