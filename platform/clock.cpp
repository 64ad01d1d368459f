/*
 * Answers the program's questions about UTC time and the local zone from two optional overrides,
 * falling back to the operating system where one is unset. Both overrides live in one process-wide
 * object, and each public function takes its mutex before touching them. Time and zone are fixed
 * independently, so a fixed time can go with the real zone.
 */
#include "platform/clock.h"

#include <time.h>

#include <mutex>
#include <optional>
#include <utility>

namespace zub {

namespace {

struct fixed_clock {
  std::mutex lock;
  std::optional<system_time> time;
  std::optional<std::pair<int, time_zone_information>> zone;
};

fixed_clock& fixed() {
  static fixed_clock clock;
  return clock;
}

system_time split_utc(time_t seconds, long nanoseconds) {
  tm fields{};
  gmtime_r(&seconds, &fields);
  system_time out;
  out.year = fields.tm_year + 1900;
  out.month = fields.tm_mon + 1;
  out.day = fields.tm_mday;
  out.hour = fields.tm_hour;
  out.minute = fields.tm_min;
  out.second = fields.tm_sec;
  out.milliseconds = static_cast<int>(nanoseconds / 1000000);
  return out;
}

// Milliseconds are dropped here, as time_t holds whole seconds; a caller that needs them must
// carry them over.
time_t join_utc(const system_time& time) {
  tm fields{};
  fields.tm_year = time.year - 1900;
  fields.tm_mon = time.month - 1;
  fields.tm_mday = time.day;
  fields.tm_hour = time.hour;
  fields.tm_min = time.minute;
  fields.tm_sec = time.second;
  return timegm(&fields);
}

}  // namespace

system_time GetSystemTime() {
  {
    std::lock_guard<std::mutex> guard(fixed().lock);
    if (fixed().time) return *fixed().time;
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return split_utc(now.tv_sec, now.tv_nsec);
}

// A zone two hours ahead of UTC has tm_gmtoff 7200 and so gives bias -120. If localtime_r fails,
// `info` is left untouched.
int GetTimeZoneInformation(time_zone_information* info) {
  {
    std::lock_guard<std::mutex> guard(fixed().lock);
    if (fixed().zone) {
      if (info != nullptr) *info = fixed().zone->second;
      return fixed().zone->first;
    }
  }
  const time_t now = ::time(nullptr);
  tm local{};
  if (localtime_r(&now, &local) == nullptr) return TIME_ZONE_ID_UNKNOWN;
  // The whole current offset goes into the bias; the extra standard or daylight term stays 0.
  if (info != nullptr) *info = time_zone_information{-local.tm_gmtoff / 60, 0, 0};
  return local.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

void clock_fix_time(const system_time& time) {
  std::lock_guard<std::mutex> guard(fixed().lock);
  fixed().time = time;
}

// Going through time_t lets date fields carry: 23:59:30 plus 45 seconds becomes 00:00:15 the next
// day. Without a fixed time this does nothing.
void clock_advance_fixed_time(long seconds) {
  std::lock_guard<std::mutex> guard(fixed().lock);
  if (!fixed().time) return;
  // Saved first because the assignment below resets the milliseconds to 0.
  const int milliseconds = fixed().time->milliseconds;
  *fixed().time = split_utc(join_utc(*fixed().time) + seconds, 0);
  fixed().time->milliseconds = milliseconds;
}

void clock_fix_zone(int in_force, const time_zone_information& zone) {
  std::lock_guard<std::mutex> guard(fixed().lock);
  fixed().zone = std::make_pair(in_force, zone);
}

void clock_use_system() {
  std::lock_guard<std::mutex> guard(fixed().lock);
  fixed().time.reset();
  fixed().zone.reset();
}

}  // namespace zub
