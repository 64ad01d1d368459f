// The program clock: seconds since 1970-01-01 00:00:00 UTC as a signed 32-bit count, read from
// the system's UTC time without any zone term, and the split of a count into date and time.
// Everything in the engine that stamps or compares times (handle ages, idle checks, session
// reuse, connection durations) uses this clock. The functions live in namespace zub and so
// take the place of the C library's time, gmtime and localtime for our own code.
//
// Counts run from 1 (1970-01-01 00:00:01) to 2147483647 (2038-01-19 03:14:07); -1 means a time
// outside that range. Every year divisible by 4 is a leap year (exact from 1901 to 2099).
#pragma once

#include <cstdint>
#include <ctime>

namespace zub {

using clock_count = std::int32_t;

// The current count, also stored through t when given (-1 included).
clock_count time(clock_count* t);
// The calling thread's split record for the count (valid until the thread splits again).
std::tm* gmtime(const clock_count* t);
// The same for the count shifted to local time; the daylight flag stays 0.
std::tm* localtime(const clock_count* t);

// Years since 1900, month 0-11, day of the month less one, hour, minute, second -> the count,
// or -1. Over-long fields carry upwards.
clock_count utc_totalsec(int years, int month, int day, int hour, int minute, int second);
// Splits a count read as unsigned 32-bit into the calling thread's record.
std::tm* utc_comtime(std::uint32_t t);

}  // namespace zub
