// The password reader of czub, zubserve and zubsc at a terminal: the echo is off before the
// prompt shows, so an answer typed the moment it appears is never shown; the echo comes back
// after the line and when a signal ends the program at the prompt; a line typed ahead stays
// for the next read; lines are never cut. Each case runs the reader in a child whose
// controlling terminal is a pseudo-terminal of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/password_reader.h"
#include "tests/support/param_name.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal.h"

namespace zub {
namespace {

const char* read_name(password_read r) {
  switch (r) {
    case password_read::ok: return "ok";
    case password_read::end_of_input: return "end of input";
    case password_read::too_long: return "too long";
    case password_read::mismatch: return "mismatch";
    case password_read::failed: return "failed";
  }
  return "?";
}

struct reader_case {
  const char* name;
  password_source source;
  bool verify;
  std::string typed;                  // typed in one go once the prompt shows
  std::vector<std::string> verdicts;  // one per read: its result, ':' and the line it gave
  std::size_t longest = 16;
};

const std::vector<reader_case>& reader_cases() {
  static const std::vector<reader_case> cases = {
      {"controlling terminal, answered at once", password_source::controlling_terminal, false,
       "at-once-1\n", {"ok:at-once-1"}},
      {"standard input at a terminal, answered at once", password_source::standard_input, false,
       "at-once-2\n", {"ok:at-once-2"}},
      {"CR LF line end", password_source::controlling_terminal, false, "crlf-pass\r\n",
       {"ok:crlf-pass"}},
      {"verified twice", password_source::controlling_terminal, true, "twice-one\ntwice-one\n",
       {"ok:twice-one"}},
      {"second entry differs", password_source::controlling_terminal, true,
       "first-one\nother-one\n", {"mismatch:"}},
      {"exactly the longest line", password_source::standard_input, false,
       "sixteen-chars-pw\n", {"ok:sixteen-chars-pw"}},
      {"longer than the longest line", password_source::standard_input, false,
       "seventeen-char-pw\n", {"too long:"}},
      // Two requests answered ahead: the second line is not lost when the first read ends.
      {"a line typed ahead stays for the next read", password_source::standard_input, false,
       "ahead-one\nahead-two\n", {"ok:ahead-one", "ok:ahead-two"}},
  };
  return cases;
}

class password_reader : public ::testing::TestWithParam<reader_case> {};

TEST_P(password_reader, reads_without_echo_from_the_first_moment) {
  const reader_case& c = GetParam();
  const std::string prompt = "Password for the test:";
  test::child_on_terminal t([&c, &prompt] {
    std::string verdicts;
    for (std::size_t i = 0; i < c.verdicts.size(); ++i) {
      secret_buffer line;
      const password_read r = read_password(prompt, line, c.longest, c.source, c.verify);
      // Written as hexadecimal, so that the answer itself never appears on the terminal.
      verdicts += std::string(read_name(r)) + " ";
      for (unsigned char ch : line.view()) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", ch);
        verdicts += hex;
      }
      verdicts += ";";
    }
    std::printf("verdicts: %s\n", verdicts.c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
  });
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.read_until(prompt)) << t.output();
  EXPECT_FALSE(t.echo_on()) << "the echo goes off before the prompt shows";
  ASSERT_TRUE(t.type(c.typed));
  ASSERT_TRUE(t.read_until("verdicts: ")) << t.output();
  const int status = t.wait();
  t.read_until("");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << t.output();

  std::string expected;
  for (const std::string& verdict : c.verdicts) {
    const std::size_t colon = verdict.find(':');
    expected += verdict.substr(0, colon) + " ";
    for (unsigned char ch : verdict.substr(colon + 1)) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", ch);
      expected += hex;
    }
    expected += ";";
  }
  EXPECT_NE(t.output().find("verdicts: " + expected), std::string::npos) << t.output();
  for (const std::string& line : test::lines_of(c.typed)) {
    const std::string answer = line.substr(0, line.find('\r'));
    EXPECT_EQ(t.output().find(answer), std::string::npos) << "shown: " << t.output();
  }
  EXPECT_TRUE(t.echo_on()) << "the echo comes back";
}

INSTANTIATE_TEST_SUITE_P(Table, password_reader, ::testing::ValuesIn(reader_cases()),
                         test::param_name());

// A signal that ends the program at the prompt gives the terminal its echo back, for either
// source.
TEST(password_reader_signals, the_echo_comes_back_when_a_signal_ends_the_program) {
  for (password_source source :
       {password_source::controlling_terminal, password_source::standard_input}) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(sig);
      test::child_on_terminal t([source] {
        secret_buffer line;
        read_password("Interrupt me:", line, 16, source);
        return 0;
      });
      ASSERT_TRUE(t.started());
      ASSERT_TRUE(t.read_until("Interrupt me:")) << t.output();
      EXPECT_FALSE(t.echo_on());
      t.signal(sig);
      const int status = t.wait();
      ASSERT_TRUE(WIFSIGNALED(status)) << t.output();
      EXPECT_EQ(WTERMSIG(status), sig);
      EXPECT_TRUE(t.echo_on());
    }
  }
}

}  // namespace
}  // namespace zub
