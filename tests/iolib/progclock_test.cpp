// The program clock against the C library's timegm/gmtime_r inside its range, and at the
// edges of that range through a fixed platform clock.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>

#include "iolib/progclock.h"
#include "platform/clock.h"

namespace zub {
namespace {

class fixed_clock : public ::testing::Test {
 protected:
  void TearDown() override { clock_use_system(); }
};

TEST_F(fixed_clock, time_at_the_edges_of_the_range) {
  struct row {
    system_time at;
    clock_count expected;
  } rows[] = {
      {{1970, 1, 1, 0, 0, 0, 0}, -1},             // the first second itself is outside
      {{1970, 1, 1, 0, 0, 1, 0}, 1},
      {{2000, 2, 29, 12, 0, 0, 999}, 951825600},  // milliseconds dropped
      {{2038, 1, 19, 3, 14, 7, 999}, 2147483647},
      {{2038, 1, 19, 3, 14, 8, 0}, -1},
      {{1969, 12, 31, 23, 59, 59, 0}, -1},
      {{2039, 6, 1, 0, 0, 0, 0}, -1},
      {{2024, 12, 31, 23, 59, 59, 0}, 1735689599},
  };
  for (const auto& r : rows) {
    clock_fix_time(r.at);
    clock_count stored = 12345;
    EXPECT_EQ(zub::time(&stored), r.expected) << r.at.year << "-" << r.at.month << "-" << r.at.day;
    EXPECT_EQ(stored, r.expected);
    EXPECT_EQ(zub::time(nullptr), r.expected);
  }
}

TEST_F(fixed_clock, fixed_time_advances_on_request) {
  clock_fix_time({2030, 12, 31, 23, 59, 30, 0});
  const clock_count before = zub::time(nullptr);
  clock_advance_fixed_time(45);
  EXPECT_EQ(zub::time(nullptr), before + 45);
}

TEST(progclock, totalsec_agrees_with_timegm_over_the_range) {
  // Every month start and end, leap days and the range's last day, in every year.
  for (int year = 1970; year <= 2038; ++year) {
    for (int month = 0; month < 12; ++month) {
      for (int day : {0, 27, 28, 29, 30}) {
        tm fields{};
        fields.tm_year = year - 1900;
        fields.tm_mon = month;
        fields.tm_mday = day + 1;
        fields.tm_hour = 3;
        fields.tm_min = 14;
        fields.tm_sec = 7;
        const time_t expected = timegm(&fields);
        if (fields.tm_mon != month) continue;  // no such day: timegm normalised it
        const clock_count got = utc_totalsec(year - 1900, month, day, 3, 14, 7);
        const std::int64_t want = expected > 2147483647 ? -1 : static_cast<std::int64_t>(expected);
        ASSERT_EQ(got, want) << year << "-" << month + 1 << "-" << day + 1;
      }
    }
  }
}

TEST(progclock, totalsec_carries_over_long_fields_and_refuses_outside_years) {
  struct row {
    int y, mo, d, h, mi, s;
    clock_count expected;
  } rows[] = {
      {70, 0, 0, 0, 0, 90, 90},
      {70, 0, 0, 0, 0, 3600 * 24, 86400},
      {70, 12, 0, 0, 0, 1, 31536001},       // month 12 is January of the next year
      {100, 1, 29, 0, 0, 0, 951868800},     // 2000-02-30 is March 1st
      {101, 1, 28, 0, 0, 0, 983404800},     // 2001-02-29 is March 1st
      {70, 0, 0, 0, 0, 0, -1},
      {69, 11, 30, 23, 59, 59, -1},
      {139, 0, 0, 0, 0, 0, -1},
      {138, 0, 18, 3, 14, 7, 2147483647},
      {138, 0, 18, 3, 14, 8, -1},
      {138, 0, 2000000000, 0, 0, 0, -1},    // far beyond the range: ends quickly
      {100, -1, 0, 0, 0, 0, -1},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(utc_totalsec(r.y, r.mo, r.d, r.h, r.mi, r.s), r.expected)
        << r.y << "/" << r.mo << "/" << r.d << " " << r.h << ":" << r.mi << ":" << r.s;
  }
}

void expect_same_split(std::uint32_t count) {
  const time_t t = count;
  tm want{};
  ASSERT_NE(gmtime_r(&t, &want), nullptr);
  const std::tm* got = utc_comtime(count);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->tm_sec, want.tm_sec) << count;
  EXPECT_EQ(got->tm_min, want.tm_min) << count;
  EXPECT_EQ(got->tm_hour, want.tm_hour) << count;
  EXPECT_EQ(got->tm_mday, want.tm_mday) << count;
  EXPECT_EQ(got->tm_mon, want.tm_mon) << count;
  EXPECT_EQ(got->tm_year, want.tm_year) << count;
  EXPECT_EQ(got->tm_wday, want.tm_wday) << count;
  EXPECT_EQ(got->tm_yday, want.tm_yday) << count;
  EXPECT_EQ(got->tm_isdst, 0);
}

TEST(progclock, split_agrees_with_gmtime_r_until_2100) {
  // Steps that are not whole days, so every hour, weekday and month boundary is crossed.
  const std::uint64_t end_2100 = 4102444800;  // 2100-01-01, the first date where 2100 matters
  for (std::uint64_t t = 0; t < end_2100; t += 86400 * 3 + 3601) expect_same_split(static_cast<std::uint32_t>(t));
  for (std::uint32_t t : {0u, 59u, 60u, 68169599u, 68169600u, 951782400u, 951868799u,
                          2147483647u, 2147483648u, 4102444799u}) {
    expect_same_split(t);
  }
}

TEST(progclock, split_edge_dates) {
  struct row {
    clock_count count;
    int year, mon, mday, hour, min, sec, wday, yday;
  } rows[] = {
      {0, 70, 0, 1, 0, 0, 0, 4, 0},
      {951825600, 100, 1, 29, 12, 0, 0, 2, 59},
      {-1, 206, 1, 6, 6, 28, 15, 0, 36},  // read unsigned; 2100 counted as a leap year
  };
  for (const auto& r : rows) {
    const std::tm* got = zub::gmtime(&r.count);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->tm_year, r.year) << r.count;
    EXPECT_EQ(got->tm_mon, r.mon) << r.count;
    EXPECT_EQ(got->tm_mday, r.mday) << r.count;
    EXPECT_EQ(got->tm_hour, r.hour) << r.count;
    EXPECT_EQ(got->tm_min, r.min) << r.count;
    EXPECT_EQ(got->tm_sec, r.sec) << r.count;
    EXPECT_EQ(got->tm_wday, r.wday) << r.count;
    EXPECT_EQ(got->tm_yday, r.yday) << r.count;
  }
  EXPECT_EQ(zub::gmtime(nullptr), nullptr);
}

TEST(progclock, split_round_trips_through_totalsec) {
  for (std::uint32_t t = 1; t < 2147483647u - 1000003u; t += 1000003u) {
    const std::tm* s = utc_comtime(t);
    EXPECT_EQ(utc_totalsec(s->tm_year, s->tm_mon, s->tm_mday - 1, s->tm_hour, s->tm_min, s->tm_sec),
              static_cast<clock_count>(t));
  }
}

TEST(progclock, split_record_is_per_thread_and_reused) {
  const clock_count a = 100, b = 200;
  std::tm* first = zub::gmtime(&a);
  std::tm* second = zub::gmtime(&b);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->tm_sec, 20);  // overwritten by the second split
}

TEST_F(fixed_clock, localtime_applies_the_zone_bias) {
  struct row {
    int in_force;
    time_zone_information zone;
    int shift;
  } rows[] = {
      {TIME_ZONE_ID_STANDARD, {-120, 0, -60}, 7200},
      {TIME_ZONE_ID_DAYLIGHT, {-60, 0, -60}, 7200},
      {TIME_ZONE_ID_UNKNOWN, {300, 0, -60}, -18000},
      {TIME_ZONE_ID_STANDARD, {0, 30, -60}, -1800},
  };
  const clock_count count = 951825600;
  for (const auto& r : rows) {
    clock_fix_zone(r.in_force, r.zone);
    const std::tm local = *zub::localtime(&count);
    const std::tm expected = *utc_comtime(static_cast<std::uint32_t>(count + r.shift));
    EXPECT_EQ(local.tm_hour, expected.tm_hour) << r.shift;
    EXPECT_EQ(local.tm_min, expected.tm_min) << r.shift;
    EXPECT_EQ(local.tm_mday, expected.tm_mday) << r.shift;
    EXPECT_EQ(local.tm_isdst, 0);
  }
}

// Compared with the clock it reads (the C library's time() reads a coarser one, which may
// stand a second behind at a second boundary).
TEST(progclock, system_clock_agrees_with_the_c_library) {
  const auto seconds = [] {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
  };
  const time_t before = seconds();
  const clock_count now = zub::time(nullptr);
  const time_t after = seconds();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace zub
