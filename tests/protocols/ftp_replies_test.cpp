// Which reply lines the FTP module takes as the answer to a PASV, as a table of dialogues:
// only the final 227 reply to a PASV that went to the server opens a data connection.
#include "protocols/ftp_replies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/param_name.h"

namespace zub {
namespace {

struct dialogue_case {
  std::string name;
  // In the order they pass the agent: "> " and a command sent to the server, "< " and a reply
  // line from it (without its CR LF).
  std::vector<std::string> steps;
  std::vector<std::string> passive;  // the reply lines taken as a PASV's answer
};
void PrintTo(const dialogue_case& c, std::ostream* os) { *os << c.name; }

const dialogue_case dialogue_cases[] = {
    {"reply to pasv", {"> PASV", "< 227 Entering Passive Mode (127,0,0,1,4,1)"},
     {"227 Entering Passive Mode (127,0,0,1,4,1)"}},
    {"after the greeting", {"< 220 Welcome", "> PASV", "< 227 (127,0,0,1,4,1)"},
     {"227 (127,0,0,1,4,1)"}},
    {"pasv in lower case", {"> pasv", "< 227 (127,0,0,1,4,1)"}, {"227 (127,0,0,1,4,1)"}},
    {"no pasv sent", {"> NOOP", "< 227 (127,0,0,2,4,1)"}, {}},
    {"nothing waits", {"< 227 (127,0,0,2,4,1)"}, {}},
    {"inside a multi-line status",
     {"> PASV", "< 227 (127,0,0,1,4,1)", "> STAT /up", "< 213-Status of /up:",
      "< 227 (127,0,0,2,4,1)", "< 213 End of status"},
     {"227 (127,0,0,1,4,1)"}},
    {"pasv pipelined behind a multi-line reply",
     {"> STAT /up", "> PASV", "< 211-Status", "< 227 (127,0,0,2,4,1)", "< 211 End",
      "< 227 (127,0,0,1,4,1)"},
     {"227 (127,0,0,1,4,1)"}},
    {"one reply per pasv", {"> PASV", "< 227 (127,0,0,1,4,1)", "< 227 (127,0,0,2,4,1)"},
     {"227 (127,0,0,1,4,1)"}},
    {"refused pasv", {"> PASV", "< 500 Not now", "> NOOP", "< 227 (127,0,0,2,4,1)"}, {}},
    {"answer to an earlier command",
     {"> NOOP", "> PASV", "< 227 (127,0,0,2,4,1)", "< 227 (127,0,0,1,4,1)"},
     {"227 (127,0,0,1,4,1)"}},
    {"preliminary replies are not final",
     {"> RETR f", "> PASV", "< 150 Opening", "< 226 Done", "< 227 (127,0,0,1,4,1)"},
     {"227 (127,0,0,1,4,1)"}},
    {"multi-line 227 closes at its code and a blank",
     {"> PASV", "< 227-Entering", "< 227 (127,0,0,2,4,1) inside", "< 227 (127,0,0,1,4,1)"},
     {"227 (127,0,0,2,4,1) inside"}},
    {"multi-line ends only at its own code",
     {"> PASV", "< 227-a", "< 200 b", "< 227 (127,0,0,1,4,1)"}, {"227 (127,0,0,1,4,1)"}},
    {"hyphen line inside a multi-line",
     {"> PASV", "< 211-a", "< 211-b", "< 227 (1,2,3,4,5,6)", "< 211 c", "< 227 (127,0,0,1,4,1)"},
     {}},
    {"lines without a code", {"> PASV", "< hello", "< 22", "< 227 (127,0,0,1,4,1)"},
     {"227 (127,0,0,1,4,1)"}},
    {"227 without a blank", {"> PASV", "< 2270 x", "< 227x", "< 227 (127,0,0,1,4,1)"},
     {"227 (127,0,0,1,4,1)"}},
};

std::vector<std::string> passive_lines(const std::vector<std::string>& steps) {
  ftp_reply_tracker tracker;
  std::vector<std::string> taken;
  for (const std::string& step : steps) {
    const std::string text = step.substr(2);
    if (step[0] == '>') {
      const bool pasv = text.size() == 4 && (text == "PASV" || text == "pasv");
      tracker.command_sent(pasv);
    } else if (tracker.take_line(text + "\r\n") == ftp_reply_tracker::passive_reply) {
      taken.push_back(text);
    }
  }
  return taken;
}

class DialogueTable : public ::testing::TestWithParam<dialogue_case> {};

TEST_P(DialogueTable, OnlyTheFinalReplyToAPasvIsPassive) {
  EXPECT_EQ(passive_lines(GetParam().steps), GetParam().passive);
}

INSTANTIATE_TEST_SUITE_P(Table, DialogueTable, ::testing::ValuesIn(dialogue_cases),
                         test::param_name());

// What the server-mode agent holds a PASV for: a listing that seems to end early leaves the
// tracker waiting for nothing, and the 227 line behind it then answers nothing.
TEST(ReplyTracker, WaitsUntilEveryCommandSentHadItsFinalReply) {
  ftp_reply_tracker tracker;
  EXPECT_FALSE(tracker.waiting());
  tracker.command_sent(false);
  EXPECT_TRUE(tracker.waiting());
  for (const char* line : {"213-Status of \"/up\":\r\n", "-rw-r--r-- 1 u u 0 y\r\n",
                           "150 preliminary\r\n"})
    tracker.take_line(line);
  EXPECT_TRUE(tracker.waiting()) << "lines inside the listing's reply";
  tracker.take_line("213 x\r\n");
  EXPECT_FALSE(tracker.waiting());
  EXPECT_EQ(tracker.take_line("227 Entering Passive Mode (127,0,0,1,0,22).\r\n"),
            ftp_reply_tracker::text);
  EXPECT_FALSE(tracker.waiting()) << "a reply that answers nothing";
}

TEST(ReplyTracker, AFloodOfPasvForgetsTheOldestOnly) {
  ftp_reply_tracker tracker;
  const std::size_t sent = ftp_reply_tracker::max_waiting_passive + 1;
  for (std::size_t i = 0; i < sent; ++i) tracker.command_sent(true);
  std::size_t passive = 0;
  for (std::size_t i = 0; i < sent; ++i)
    if (tracker.take_line("227 (127,0,0,1,4,1)\r\n") == ftp_reply_tracker::passive_reply)
      ++passive;
  EXPECT_EQ(passive, ftp_reply_tracker::max_waiting_passive);
  EXPECT_EQ(tracker.take_line("227 (127,0,0,1,4,1)\r\n"), ftp_reply_tracker::text);
}

}  // namespace
}  // namespace zub
