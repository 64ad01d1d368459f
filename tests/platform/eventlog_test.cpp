// The platform event log: file lines with time stamp and process id, line ends escaped, the
// computer's default destination, syslog texts passed as data, and registrations that cannot
// work.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/clock.h"
#include "platform/eventlog.h"
#include "tests/support/temp_dir.h"

namespace zub {
namespace {

class platform_eventlog : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("ZUB_EVENTLOG");
    unsetenv("ZUB_ROOT");
    clock_use_system();
  }
  test::temp_dir temp{"zub-platform-eventlog"};
  const std::string dir = temp.path();
};

TEST_F(platform_eventlog, file_lines_carry_time_and_pid_and_escape_line_ends) {
  const std::string file = dir + "/log";
  setenv("ZUB_EVENTLOG", file.c_str(), 1);
  clock_fix_time(system_time{2026, 3, 9, 7, 5, 4, 21});
  event_source* source = RegisterEventSourceA(nullptr, "zubd");
  ASSERT_NE(source, nullptr);
  struct row {
    int type;
    const char* text;
  } rows[] = {
      {EVENTLOG_ERROR_TYPE, "one\n"},
      {EVENTLOG_WARNING_TYPE, "two\r\n"},
      {EVENTLOG_INFORMATION_TYPE, "three"},
      {EVENTLOG_ERROR_TYPE, "a\tb\\c\n\n"},
      {EVENTLOG_ERROR_TYPE, "%s%n"},
  };
  for (const auto& r : rows) EXPECT_EQ(ReportEventA(source, r.type, 0, 1024, r.text), 1);
  EXPECT_EQ(DeregisterEventSource(source), 1);

  const std::string head = "2026-03-09T07:05:04.021Z\t" + std::to_string(getpid()) + "\tzubd\t";
  EXPECT_EQ(test::read_file(file),
            head + "error\t1024\tone\\n\n" +
            head + "warning\t1024\ttwo\\r\\n\n" +
            head + "information\t1024\tthree\n" +
            head + "error\t1024\ta\\tb\\\\c\\n\\n\n" +
            head + "error\t1024\t%s%n\n");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "events are not for every local user to read";
}

// Descriptors of this process open on the file at `path`.
int descriptors_open_on(const std::string& path) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    if (std::filesystem::read_symlink(entry.path(), ignored) == path) ++n;
  }
  return n;
}

// A source writes its lines through one descriptor it keeps; when the file is moved away (as
// log rotation does) or removed, the next line goes to a new file at the path, and the moved
// file keeps what it had.
TEST_F(platform_eventlog, a_source_keeps_its_file_open_and_follows_its_rotation) {
  const std::string file = dir + "/log";
  setenv("ZUB_EVENTLOG", file.c_str(), 1);
  event_source* source = RegisterEventSourceA(nullptr, "zubd");
  ASSERT_NE(source, nullptr);
  auto text_of = [](const std::string& path) {
    std::string texts;
    for (const std::string& line : test::lines_of(test::read_file(path))) {
      event_record r;
      if (parse_event_line(line, r)) texts += r.text + ";";
    }
    return texts;
  };
  ASSERT_EQ(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1024, "one"), 1);
  ASSERT_EQ(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1024, "two"), 1);
  EXPECT_EQ(descriptors_open_on(file), 1) << "the file is kept open between lines";
  ASSERT_EQ(std::rename(file.c_str(), (file + ".1").c_str()), 0);
  ASSERT_EQ(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1024, "three"), 1);
  ASSERT_EQ(std::remove(file.c_str()), 0);
  ASSERT_EQ(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1024, "four"), 1);
  EXPECT_EQ(text_of(file + ".1"), "one;two;");
  EXPECT_EQ(text_of(file), "four;");
  EXPECT_EQ(descriptors_open_on(file), 1);
  EXPECT_EQ(descriptors_open_on(file + ".1"), 0) << "the moved file is let go";
  DeregisterEventSource(source);
  EXPECT_EQ(descriptors_open_on(file), 0);
}

TEST_F(platform_eventlog, lines_parse_back_into_their_fields) {
  event_record r;
  ASSERT_TRUE(parse_event_line("2026-03-09T07:05:04.021Z\t42\tzubd\terror\t1024\ta\\tb\\\\c\\n", r));
  EXPECT_EQ(r.time, "2026-03-09T07:05:04.021Z");
  EXPECT_EQ(r.pid, 42);
  EXPECT_EQ(r.source, "zubd");
  EXPECT_EQ(r.type, "error");
  EXPECT_EQ(r.event_id, 1024u);
  EXPECT_EQ(unescape_event_text(r.text), "a\tb\\c\n");
  ASSERT_TRUE(parse_event_line("t\t1\ts\tinformation\t1\t", r)) << "an empty text is a text";
  EXPECT_EQ(r.text, "");

  for (const char* bad : {"", "zubd\terror\t1024\told line without time and pid",
                          "t\tpid\tzubd\terror\t1024\tx", "t\t1\tzubd\terror\tid\tx",
                          "t\t1\t\terror\t1\tx"}) {
    EXPECT_FALSE(parse_event_line(bad, r)) << bad;
  }
}

TEST_F(platform_eventlog, without_syslog_events_go_to_the_file_under_the_root) {
  if (access(kSyslogSocket, F_OK) == 0) GTEST_SKIP() << "this computer has a system logger";
  unsetenv("ZUB_EVENTLOG");
  setenv("ZUB_ROOT", dir.c_str(), 1);
  event_destination d = event_log_destination();
  EXPECT_FALSE(d.syslog);
  EXPECT_EQ(d.file, dir + "/log/events.log");

  event_source* source = RegisterEventSourceA(nullptr, "zubd");
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1024, "to the root\n"), 1);
  DeregisterEventSource(source);
  event_record r;
  ASSERT_TRUE(parse_event_line(test::lines_of(test::read_file(d.file)).at(0), r));
  EXPECT_EQ(r.text, "to the root\\n");
  struct stat st {};
  ASSERT_EQ(stat((dir + "/log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);

  // The variable still wins, for the tests and the console server.
  setenv("ZUB_EVENTLOG", (dir + "/mine").c_str(), 1);
  EXPECT_EQ(event_log_destination().file, dir + "/mine");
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
  if (access(kSyslogSocket, F_OK) != 0) GTEST_SKIP() << "this computer has no system logger";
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
