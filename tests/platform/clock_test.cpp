// The platform clock against the C library: the current UTC time, the local zone's offset from
// TZ, and the fixed clock tests use.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "platform/clock.h"

namespace zub {
namespace {

time_t to_seconds(const system_time& t) {
  tm fields{};
  fields.tm_year = t.year - 1900;
  fields.tm_mon = t.month - 1;
  fields.tm_mday = t.day;
  fields.tm_hour = t.hour;
  fields.tm_min = t.minute;
  fields.tm_sec = t.second;
  return timegm(&fields);
}

// The seconds of the clock that the platform clock reads. ::time() reads a coarser clock,
// which lags this one by up to a tick: at a second boundary it could stand a second behind.
time_t realtime_seconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

TEST(platform_clock, system_time_is_the_current_utc_time) {
  const time_t before = realtime_seconds();
  const system_time now = GetSystemTime();
  const time_t after = realtime_seconds();
  EXPECT_GE(to_seconds(now), before);
  EXPECT_LE(to_seconds(now), after);
  EXPECT_GE(now.milliseconds, 0);
  EXPECT_LT(now.milliseconds, 1000);
}

class zone_from_tz : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = getenv("TZ")) saved = tz, had_tz = true;
  }
  void TearDown() override {
    if (had_tz) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
  }
  std::string saved;
  bool had_tz = false;
};

TEST_F(zone_from_tz, bias_is_minutes_to_add_to_local_time_for_utc) {
  struct row {
    const char* tz;
    long bias;
  } rows[] = {{"UTC0", 0}, {"XST-2", -120}, {"YST5", 300}, {"ZST-5:30", -330}};
  for (const auto& r : rows) {
    setenv("TZ", r.tz, 1);
    tzset();
    time_zone_information zone;
    EXPECT_EQ(GetTimeZoneInformation(&zone), TIME_ZONE_ID_STANDARD) << r.tz;
    EXPECT_EQ(zone.bias + zone.standard_bias, r.bias) << r.tz;
  }
}

TEST(platform_clock, fixed_time_and_zone_until_released) {
  clock_fix_time({2024, 2, 28, 23, 59, 50, 250});
  clock_advance_fixed_time(15);
  const system_time later = GetSystemTime();
  EXPECT_EQ(later.month, 2);
  EXPECT_EQ(later.day, 29);
  EXPECT_EQ(later.hour, 0);
  EXPECT_EQ(later.second, 5);
  EXPECT_EQ(later.milliseconds, 250);

  clock_fix_zone(TIME_ZONE_ID_DAYLIGHT, {-60, 0, -60});
  time_zone_information zone;
  EXPECT_EQ(GetTimeZoneInformation(&zone), TIME_ZONE_ID_DAYLIGHT);
  EXPECT_EQ(zone.daylight_bias, -60);

  clock_use_system();
  EXPECT_GE(to_seconds(GetSystemTime()), to_seconds({2025, 1, 1, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace zub
