// The system clock as the program clock reads it: the current UTC date and time split into
// fields, and the local zone's offset. Tests can fix both to known values; the C library's
// own time functions are never replaced (the crypto library and libstdc++ call them too).
#pragma once

namespace zub {

// A UTC date and time; month 1-12, day 1-31.
struct system_time {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int milliseconds = 0;
};

// Bias in minutes, with UTC = local time + bias (+ standard_bias or daylight_bias, by which
// one is in force).
struct time_zone_information {
  long bias = 0;
  long standard_bias = 0;
  long daylight_bias = 0;
};

inline constexpr int TIME_ZONE_ID_UNKNOWN = 0;
inline constexpr int TIME_ZONE_ID_STANDARD = 1;
inline constexpr int TIME_ZONE_ID_DAYLIGHT = 2;

// The current UTC time (clock_gettime), or the fixed time when one is set.
system_time GetSystemTime();
// The local zone's current offset; returns which time is in force (TIME_ZONE_ID_*).
int GetTimeZoneInformation(time_zone_information* info);

// Test hooks: fix the time (and optionally advance it), fix the zone, or go back to the system.
void clock_fix_time(const system_time& time);
void clock_advance_fixed_time(long seconds);
void clock_fix_zone(int in_force, const time_zone_information& zone);
void clock_use_system();

}  // namespace zub
