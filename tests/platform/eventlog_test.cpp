// The platform event log: file lines with time stamp and process id, control bytes escaped,
// the computer's default destination, syslog texts passed as data, registrations that cannot
// work, and files that cannot be used.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/clock.h"
#include "platform/eventlog.h"
#include "tests/support/temp_dir.h"
#include "tests/support/param_name.h"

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

// A text that a peer chose (a proxy's status line, a certificate subject) reaches the file
// with every byte a terminal could take for a command escaped, and comes back whole; a line
// that another writer left with raw control bytes is shown escaped.
TEST_F(platform_eventlog, control_bytes_are_escaped_when_stored_and_when_shown) {
  struct row {
    const char* name;
    std::string text;
    std::string stored;
  } rows[] = {
      {"line ends, tab and backslash", "a\tb\\c\r\n", "a\\tb\\\\c\\r\\n"},
      {"terminal escape and bell", "HTTP/1.0 403 \x1b[2J\x1b]0;pwned\x07 forbidden",
       "HTTP/1.0 403 \\x1b[2J\\x1b]0;pwned\\x07 forbidden"},
      {"NUL-free C0 bytes and DEL", "\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      {"C1 control in UTF-8 (CSI)", "\xc2\x9b" "2J", "\\xc2\\x9b" "2J"},
      {"bare C1 byte", "\x9b" "2J", "\\x9b" "2J"},
      {"printable UTF-8 stays", "Z\xc3\xbcrich \xe2\x82\xac", "Z\xc3\xbcrich \xe2\x82\xac"},
      {"overlong and cut UTF-8", "\xc0\xaf\xe2\x82", "\\xc0\\xaf\\xe2\\x82"},
      {"a text that looks escaped", "\\x41", "\\\\x41"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(escape_event_text(r.text), r.stored);
    EXPECT_EQ(unescape_event_text(r.stored), r.text);
    for (char c : r.stored) {
      EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << "raw control byte";
    }
    // Shown, a stored text stays as it is; a raw byte left by another writer is escaped.
    EXPECT_EQ(displayable_event_text(r.stored), r.stored);
  }
  EXPECT_EQ(displayable_event_text("ok \x1b[2J \\n"), "ok \\x1b[2J \\n");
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
  EXPECT_EQ(DeregisterEventSource(nullptr), 0);
  EXPECT_EQ(ReportEventA(nullptr, EVENTLOG_ERROR_TYPE, 0, 1024, "x"), 0);
}

// The system logger is a datagram socket of the test's own, so that the test reads what the
// logger would get and nothing reaches the host's log.
class syslog_eventlog : public platform_eventlog {
 protected:
  void SetUp() override {
    path = dir + "/log.sock";
    logger = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(logger, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(logger, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval bound{10, 0};
    ASSERT_EQ(::setsockopt(logger, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound), 0);
    unsetenv("ZUB_EVENTLOG");
    use_syslog_socket(path);
  }
  void TearDown() override {
    use_syslog_socket(kSyslogSocket);
    if (logger >= 0) ::close(logger);
    platform_eventlog::TearDown();
  }
  // The next message the logger got, empty when none came.
  std::string received() {
    char buffer[4096];
    const ssize_t n = ::recv(logger, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }

  std::string path;
  int logger = -1;
};

TEST_F(syslog_eventlog, messages_carry_priority_ident_and_pid_and_take_format_characters_as_text) {
  EXPECT_TRUE(event_log_destination().syslog) << "the logger's socket exists";
  event_source* first = RegisterEventSourceA(nullptr, "zub-test-a");
  event_source* second = RegisterEventSourceA(nullptr, "zub-test-b");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const std::string pid = std::to_string(getpid());
  struct row {
    event_source* source;
    int type;
    const char* text;
    std::string priority, tail;  // the daemon facility with the type's level; after the stamp
  } rows[] = {
      // Passed as a format, %n would write through a stray pointer.
      {first, EVENTLOG_INFORMATION_TYPE, "zub test %n%s%n\n", "<30>",
       " zub-test-a[" + pid + "]: zub test %n%s%n"},
      {second, EVENTLOG_WARNING_TYPE, "zub test\n", "<28>", " zub-test-b[" + pid + "]: zub test"},
      {first, EVENTLOG_ERROR_TYPE, "two\nlines", "<27>", " zub-test-a[" + pid + "]: two\nlines"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(ReportEventA(r.source, r.type, 0, 1024, r.text), 1);
    const std::string message = received();
    EXPECT_EQ(message.rfind(r.priority, 0), 0u) << message;
    EXPECT_TRUE(message.size() > r.tail.size() &&
                message.compare(message.size() - r.tail.size(), r.tail.size(), r.tail) == 0)
        << message;
  }
  DeregisterEventSource(first);
  DeregisterEventSource(second);
}

// A logger that went away and came back (restarted) is reached again.
TEST_F(syslog_eventlog, a_restarted_logger_is_reached_again) {
  event_source* source = RegisterEventSourceA(nullptr, "zub-test");
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1024, "before"), 1);
  EXPECT_NE(received().find("before"), std::string::npos);
  ::close(logger);
  ::unlink(path.c_str());
  EXPECT_EQ(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1024, "lost"), 0) << "no logger";
  SetUp();
  ASSERT_EQ(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1024, "after"), 1);
  EXPECT_NE(received().find("after"), std::string::npos);
  DeregisterEventSource(source);
}

// What stands where the event-log file should be, made before the source registers, or
// after its first line when `while_running` (a careless rotation).
struct unusable_case {
  const char* name;
  std::function<void(const std::string& file, std::vector<int>& held)> obstacle;
  bool while_running;
  const char* why;
  const char* file_name = "events.log";
};

const unusable_case unusable_cases[] = {
    // Opening a FIFO for writing would wait for a reader that never comes.
    {"FIFO without a reader",
     [](const std::string& file, std::vector<int>&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
     false, "it is not a regular file"},
    // With a reader that never reads, writes would wait once the pipe is full.
    {"FIFO whose reader never reads",
     [](const std::string& file, std::vector<int>& held) {
       ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
       held.push_back(::open(file.c_str(), O_RDONLY | O_NONBLOCK));
       ASSERT_GE(held.back(), 0);
     },
     false, "it is not a regular file"},
    {"directory",
     [](const std::string& file, std::vector<int>&) { ASSERT_EQ(::mkdir(file.c_str(), 0700), 0); },
     false, "it is not a regular file"},
    {"symbolic link",
     [](const std::string& file, std::vector<int>&) {
       ASSERT_EQ(::symlink((file + ".elsewhere").c_str(), file.c_str()), 0);
     },
     false, "it is a symbolic link"},
    {"symbolic link put in place while the program runs",
     [](const std::string& file, std::vector<int>&) {
       ASSERT_EQ(std::rename(file.c_str(), (file + ".1").c_str()), 0);
       ASSERT_EQ(::symlink((file + ".1").c_str(), file.c_str()), 0);
     },
     true, "it is a symbolic link"},
    {"missing directory", [](const std::string&, std::vector<int>&) {}, false,
     "No such file or directory", "gone/events.log"},
};

class unusable_file : public syslog_eventlog, public ::testing::WithParamInterface<unusable_case> {
 protected:
  // A message the logger holds now, without waiting (a datagram arrives with its send).
  std::string waiting_message() {
    char buffer[4096];
    const ssize_t n = ::recv(logger, buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }
};

// A file that cannot be used never holds the program up: the source registers and drops its
// lines, says why once on standard error and once to the system logger, and writes again as
// soon as the file can be used.
TEST_P(unusable_file, is_told_once_never_waited_on_and_used_again_when_it_can_be) {
  const unusable_case& c = GetParam();
  const std::string file = dir + "/" + c.file_name;
  setenv("ZUB_EVENTLOG", file.c_str(), 1);
  std::vector<int> held;
  if (!c.while_running) c.obstacle(file, held);
  if (HasFatalFailure()) return;

  ::testing::internal::CaptureStderr();
  event_source* source = RegisterEventSourceA(nullptr, "zubd");
  int first = -1;
  if (c.while_running) {
    first = ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 1024, "before");
    c.obstacle(file, held);
  }
  const int second = ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1024, "lost one");
  const int third = ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1024, "lost two");
  const std::string errors = ::testing::internal::GetCapturedStderr();
  for (int fd : held) ::close(fd);
  ASSERT_NE(source, nullptr);
  if (c.while_running) {
    EXPECT_EQ(first, 1);
  }
  EXPECT_EQ(second, 0);
  EXPECT_EQ(third, 0);

  const std::string told =
      "event log " + file + " cannot be used (" + c.why + "); its events are not written until it can be";
  EXPECT_EQ(errors, "zubd: " + told + "\n");
  const std::string message = waiting_message();
  EXPECT_EQ(message.rfind("<27>", 0), 0u) << message;
  EXPECT_NE(message.find(" zubd[" + std::to_string(getpid()) + "]: " + told), std::string::npos)
      << message;
  EXPECT_EQ(waiting_message(), "") << "told once only";

  // Cleared away, the file takes the next line.
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
  EXPECT_EQ(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1024, "back"), 1);
  EXPECT_EQ(test::read_file(file).find("\tlost"), std::string::npos);
  EXPECT_NE(test::read_file(file).find("\tback"), std::string::npos);
  DeregisterEventSource(source);
}

INSTANTIATE_TEST_SUITE_P(Table, unusable_file, ::testing::ValuesIn(unusable_cases),
                         test::param_name());

}  // namespace
}  // namespace zub
