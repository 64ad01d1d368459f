// The event-log sink writing through ZUB_EVENTLOG into a real file: source, type, event id and
// text of every entry, source switching, and a file that cannot be used.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "iolib/eh.h"
#include "iolib/eventlog.h"
#include "platform/eventlog.h"
#include "tests/support/temp_dir.h"

namespace zub {
namespace {

class eventlog_sink : public ::testing::Test {
 protected:
  void SetUp() override {
    file = dir.file("events");
    // The sinks find their file through this variable, so it has to be set before a test makes
    // one.
    ASSERT_EQ(setenv("ZUB_EVENTLOG", file.c_str(), 1), 0);
  }
  void TearDown() override {
    unsetenv("ZUB_EVENTLOG");
  }

  // The lines without their time stamp and process id, which must be this process's.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& line : test::lines_of(test::read_file(file))) {
      event_record r;
      // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
      // returns one. A line that fails to parse is still added, which keeps the count of entries
      // right.
      EXPECT_TRUE(parse_event_line(line, r)) << line;
      EXPECT_EQ(r.pid, getpid()) << line;
      out.push_back(r.source + "\t" + r.type + "\t" + std::to_string(r.event_id) + "\t" + r.text);
    }
    return out;
  }

  test::temp_dir dir{"zub-eventlog"};
  std::string file;
};

// A null source leaves the sink with the one it starts with. The caller frees the BIO.
BIO* new_sink(const char* source) {
  BIO* bio = BIO_new(BIO_s_syslog());
  if (bio != nullptr && source != nullptr) {
    BIO_ctrl(bio, SYSLOG_CTRL_SET_SOURCE, 0, const_cast<char*>(source));
  }
  return bio;
}

// The tag and its blank are cut off and choose the type; a text without an exact tag stays whole
// and counts as an error. "ERRno blank" has no blank after ERR, and "WA" is shorter than a tag.
// Newline, tab and backslash are escaped, so one write stays one line of the file. Percent signs
// come through as written.
TEST_F(eventlog_sink, tags_become_event_types) {
  struct row {
    std::string written;
    const char* line;
  } rows[] = {
      {"ERR unable to bind\n", "zubd\terror\t1024\tunable to bind\\n"},
      {"WAR unable to retrieve DH parameters from configuration file\n",
       "zubd\twarning\t1024\tunable to retrieve DH parameters from configuration file\\n"},
      {"INF CONNECT session: s1 from 1.2.3.4\n",
       "zubd\tinformation\t1024\tCONNECT session: s1 from 1.2.3.4\\n"},
      {"no tag at all\n", "zubd\terror\t1024\tno tag at all\\n"},
      {"inf lower case\n", "zubd\terror\t1024\tinf lower case\\n"},
      {"ERRno blank\n", "zubd\terror\t1024\tERRno blank\\n"},
      {"INF ", "zubd\tinformation\t1024\t"},
      {"WA", "zubd\terror\t1024\tWA"},
      {"ERR %s%n%d as data", "zubd\terror\t1024\t%s%n%d as data"},
      {"two\nlines\tand\\tab", "zubd\terror\t1024\ttwo\\nlines\\tand\\\\tab"},
  };
  BIO* sink = new_sink("zubd");
  ASSERT_NE(sink, nullptr);
  for (const auto& r : rows) {
    // The result counts the bytes handed in, not those kept: "ERR unable to bind" with its newline
    // gives 19, tag included.
    EXPECT_EQ(BIO_write(sink, r.written.data(), static_cast<int>(r.written.size())),
              static_cast<int>(r.written.size()));
  }
  BIO_free(sink);

  const auto got = lines();
  ASSERT_EQ(got.size(), std::size(rows));
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], rows[i].line) << i;
}

TEST_F(eventlog_sink, text_ends_at_a_zero_byte_but_the_whole_length_is_taken) {
  BIO* sink = new_sink("zubd");
  // The zero byte stands where the blank after INF would be, so there is no tag: the entry is an
  // error with the text INF. The six bytes after it are dropped, yet the result is 10, so the
  // caller sees no short write.
  const char bytes[10] = {'I', 'N', 'F', '\0', 'x', 'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(BIO_write(sink, bytes, 10), 10);
  EXPECT_EQ(BIO_puts(sink, "INF by puts\n"), 12);
  EXPECT_GT(BIO_printf(sink, "WAR %d printed\n", 7), 0);
  BIO_free(sink);
  EXPECT_EQ(lines(), (std::vector<std::string>{"zubd\terror\t1024\tINF",
                                               "zubd\tinformation\t1024\tby puts\\n",
                                               "zubd\twarning\t1024\t7 printed\\n"}));
}

TEST_F(eventlog_sink, source_defaults_to_application_and_switches_on_command) {
  BIO* sink = new_sink(nullptr);
  BIO_puts(sink, "INF first\n");
  EXPECT_EQ(BIO_ctrl(sink, SYSLOG_CTRL_SET_SOURCE, 0, const_cast<char*>("zubng")), 0);
  BIO_puts(sink, "INF second\n");
  BIO_ctrl(sink, SYSLOG_CTRL_SET_SOURCE, 0, const_cast<char*>("zubd"));
  BIO_puts(sink, "INF third\n");
  BIO_free(sink);
  EXPECT_EQ(lines(), (std::vector<std::string>{"application\tinformation\t1024\tfirst\\n",
                                               "zubng\tinformation\t1024\tsecond\\n",
                                               "zubd\tinformation\t1024\tthird\\n"}));
}

TEST_F(eventlog_sink, every_line_of_an_error_report_is_an_entry_of_its_own) {
  BIO* sink = new_sink("zubd");
  ehbio handler;
  handler.set_bio(sink);
  ehstub object(&handler);
  // A leftover error would add an entry and break the count of two below.
  ERR_clear_error();
  ERR_raise(ERR_LIB_BIO, BIO_R_BROKEN_PIPE);
  // The handler writes the queued error first and the message second, and the sink makes an entry
  // of each write.
  ehreport(&object, "INF CONNECT session: x\n");
  BIO_free(sink);

  const auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].rfind("zubd\terror\t1024\t", 0), 0u) << got[0];  // queue lines carry no tag
  EXPECT_NE(got[0].find("broken pipe"), std::string::npos) << got[0];
  EXPECT_EQ(got[1], "zubd\tinformation\t1024\tCONNECT session: x\\n");
}

// A file that cannot be used is told once, by the source whose line it could not take, and
// the sink takes every write and drops it.
TEST_F(eventlog_sink, an_unusable_file_is_told_once_and_writes_are_dropped) {
  // The directories above the file do not exist, so it cannot be opened. This replaces the name
  // set by SetUp, and TearDown clears it either way.
  const std::string missing = dir.file("missing/dir/events");
  ASSERT_EQ(setenv("ZUB_EVENTLOG", missing.c_str(), 1), 0);
  ::testing::internal::CaptureStderr();
  BIO* sink = new_sink("zubd");  // "application" first, then "zubd"
  const int written = BIO_puts(sink, "ERR lost\n");
  BIO_puts(sink, "ERR lost too\n");
  BIO_free(sink);
  const std::string errors = ::testing::internal::GetCapturedStderr();

  // "ERR lost" and its newline are 9 bytes, so a dropped write looks the same to the caller as a
  // stored one.
  EXPECT_EQ(written, 9);
  // The line names zubd, so making the sink as application did not use up the one message.
  EXPECT_EQ(errors.rfind("zubd: event log " + missing + " cannot be used", 0), 0u)
      << errors;
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// In the fixture: a sink registers its first source as it is made, and that goes nowhere
// outside the test.
TEST_F(eventlog_sink, method_names_the_kind) {
  const BIO_METHOD* method = BIO_s_syslog();
  ASSERT_NE(method, nullptr);
  EXPECT_EQ(method, BIO_s_syslog());
  BIO* sink = BIO_new(method);
  EXPECT_EQ(BIO_method_type(sink), BIO_TYPE_SYSLOG);
  EXPECT_STREQ(BIO_method_name(sink), "syslog");
  BIO_free(sink);
}

}  // namespace
}  // namespace zub
