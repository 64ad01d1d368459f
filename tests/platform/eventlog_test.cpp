// The platform event log: file lines through ZUB_EVENTLOG, syslog texts passed as data, and
// registrations that cannot work.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/eventlog.h"
#include "tests/support/temp_dir.h"

namespace zub {
namespace {

class platform_eventlog : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("ZUB_EVENTLOG"); }
  test::temp_dir temp{"zub-platform-eventlog"};
  const std::string dir = temp.path();
};

TEST_F(platform_eventlog, file_lines_per_type_with_line_ends_escaped) {
  const std::string file = dir + "/log";
  setenv("ZUB_EVENTLOG", file.c_str(), 1);
  event_source* source = RegisterEventSourceA(nullptr, "zubd");
  ASSERT_NE(source, nullptr);
  struct row {
    int type;
    const char* text;
  } rows[] = {
      {EVENTLOG_ERROR_TYPE, "one\n"},
      {EVENTLOG_WARNING_TYPE, "two\r\n"},
      {EVENTLOG_INFORMATION_TYPE, "three"},
      {EVENTLOG_ERROR_TYPE, "a\r\nb\n\n"},
      {EVENTLOG_ERROR_TYPE, "%s%n"},
  };
  for (const auto& r : rows) EXPECT_EQ(ReportEventA(source, r.type, 0, 1024, r.text), 1);
  EXPECT_EQ(DeregisterEventSource(source), 1);

  EXPECT_EQ(test::read_file(file),
            "zubd\terror\t1024\tone\n"
            "zubd\twarning\t1024\ttwo\n"
            "zubd\tinformation\t1024\tthree\n"
            "zubd\terror\t1024\ta\\r\\nb\\n\n"
            "zubd\terror\t1024\t%s%n\n");
}

TEST_F(platform_eventlog, registrations_that_cannot_work_give_null) {
  EXPECT_EQ(RegisterEventSourceA("otherhost", "zubd"), nullptr);
  EXPECT_EQ(RegisterEventSourceA(nullptr, nullptr), nullptr);
  setenv("ZUB_EVENTLOG", (dir + "/no/such/dir/log").c_str(), 1);
  EXPECT_EQ(RegisterEventSourceA(nullptr, "zubd"), nullptr);
  EXPECT_EQ(DeregisterEventSource(nullptr), 0);
  EXPECT_EQ(ReportEventA(nullptr, EVENTLOG_ERROR_TYPE, 0, 1024, "x"), 0);
}

TEST_F(platform_eventlog, syslog_takes_format_characters_as_plain_text) {
  unsetenv("ZUB_EVENTLOG");
  event_source* first = RegisterEventSourceA(nullptr, "zub-test-a");
  event_source* second = RegisterEventSourceA(nullptr, "zub-test-b");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Passed as a format, %n would write through a stray pointer.
  EXPECT_EQ(ReportEventA(first, EVENTLOG_INFORMATION_TYPE, 0, 1024, "zub test %n%s%n\n"), 1);
  EXPECT_EQ(ReportEventA(second, EVENTLOG_WARNING_TYPE, 0, 1024, "zub test\n"), 1);
  DeregisterEventSource(first);
  EXPECT_EQ(ReportEventA(second, EVENTLOG_ERROR_TYPE, 0, 1024, "zub test\n"), 1);
  DeregisterEventSource(second);
}

}  // namespace
}  // namespace zub
