// Which reply lines answer which command, as a table of dialogues: the greeting answers
// nothing, a multi-line reply ends only at its own code and a blank, only the final 227 reply
// to a PASV is passive, only the final reply to the PASV an agent sent for a PORT decides that
// PORT, and the replies an agent gives itself go out in their command's turn.
#include "protocols/ftp_replies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/param_name.h"

namespace zub {
namespace {

using awaits = ftp_reply_tracker::awaits;
using verdict = ftp_reply_tracker::verdict;

struct dialogue_case {
  std::string name;
  // In the order they pass the agent: "> " and a command sent to the server ("> PASV" a
  // client's PASV), "P> " for the PASV an agent sends in place of the PORT 1,2,3,4,0,21, "! "
  // and a reply the agent gives itself, "< " and a reply line from the server (each line
  // without its CR LF).
  std::vector<std::string> steps;
  // What comes of each line from the server ("text", "passive", "hidden", "accepted" or
  // "refused", a blank and the line) and of the agent's own replies ("own" and the reply),
  // in the order the client would get them.
  std::vector<std::string> outcome;
};
void PrintTo(const dialogue_case& c, std::ostream* os) { *os << c.name; }

const dialogue_case dialogue_cases[] = {
    {"reply to pasv",
     {"< 220 Hi", "> PASV", "< 227 Entering Passive Mode (127,0,0,1,4,1)"},
     {"text 220 Hi", "passive 227 Entering Passive Mode (127,0,0,1,4,1)"}},
    {"commands sent before the greeting",
     {"> USER u", "> PASS p", "> PASV", "< 220 Hi", "< 331 Password", "< 230 In",
      "< 227 (127,0,0,1,4,1)"},
     {"text 220 Hi", "text 331 Password", "text 230 In", "passive 227 (127,0,0,1,4,1)"}},
    {"pasv before a multi-line greeting",
     {"> PASV", "< 220-Welcome", "< 227 (127,0,0,2,4,1)", "< 220 Ready", "< 227 (127,0,0,1,4,1)"},
     {"text 220-Welcome", "text 227 (127,0,0,2,4,1)", "text 220 Ready",
      "passive 227 (127,0,0,1,4,1)"}},
    {"greeting after a preliminary reply",
     {"> PASV", "< 120 In a minute", "< 220 Ready", "< 227 (127,0,0,1,4,1)"},
     {"text 120 In a minute", "text 220 Ready", "passive 227 (127,0,0,1,4,1)"}},
    {"a greeting that is a 227 line",
     {"> PASV", "< 227 (127,0,0,2,4,1)", "< 227 (127,0,0,1,4,1)"},
     {"text 227 (127,0,0,2,4,1)", "passive 227 (127,0,0,1,4,1)"}},
    {"no pasv sent",
     {"< 220 Hi", "> NOOP", "< 227 (127,0,0,2,4,1)"},
     {"text 220 Hi", "text 227 (127,0,0,2,4,1)"}},
    {"nothing waits",
     {"< 220 Hi", "< 227 (127,0,0,2,4,1)"},
     {"text 220 Hi", "text 227 (127,0,0,2,4,1)"}},
    {"a reply begun while nothing waited",
     {"< 220 Hi", "< 421-Going", "> PASV", "< 227 (127,0,0,2,4,1)", "< 421 Gone",
      "< 227 (127,0,0,1,4,1)"},
     {"text 220 Hi", "text 421-Going", "text 227 (127,0,0,2,4,1)", "text 421 Gone",
      "passive 227 (127,0,0,1,4,1)"}},
    {"inside a multi-line status",
     {"< 220 Hi", "> STAT", "> PASV", "< 211-Status", "< 227 (127,0,0,2,4,1)", "< 213 x",
      "< 211 End", "< 227 (127,0,0,1,4,1)"},
     {"text 220 Hi", "text 211-Status", "text 227 (127,0,0,2,4,1)", "text 213 x", "text 211 End",
      "passive 227 (127,0,0,1,4,1)"}},
    {"one reply per pasv",
     {"< 220 Hi", "> PASV", "< 227 (127,0,0,1,4,1)", "< 227 (127,0,0,2,4,1)"},
     {"text 220 Hi", "passive 227 (127,0,0,1,4,1)", "text 227 (127,0,0,2,4,1)"}},
    {"refused pasv",
     {"< 220 Hi", "> PASV", "< 500 Not now", "> NOOP", "< 227 (127,0,0,2,4,1)"},
     {"text 220 Hi", "text 500 Not now", "text 227 (127,0,0,2,4,1)"}},
    {"answer to an earlier command",
     {"< 220 Hi", "> NOOP", "> PASV", "< 227 (127,0,0,2,4,1)", "< 227 (127,0,0,1,4,1)"},
     {"text 220 Hi", "text 227 (127,0,0,2,4,1)", "passive 227 (127,0,0,1,4,1)"}},
    {"preliminary replies are not final",
     {"< 220 Hi", "> RETR f", "> PASV", "< 150 Opening", "< 226 Done", "< 227 (127,0,0,1,4,1)"},
     {"text 220 Hi", "text 150 Opening", "text 226 Done", "passive 227 (127,0,0,1,4,1)"}},
    {"multi-line preliminary reply",
     {"< 220 Hi", "> RETR f", "> PASV", "< 150-Opening", "< 150 now", "< 226 Done",
      "< 227 (127,0,0,1,4,1)"},
     {"text 220 Hi", "text 150-Opening", "text 150 now", "text 226 Done",
      "passive 227 (127,0,0,1,4,1)"}},
    {"multi-line 227 closes at its code and a blank",
     {"< 220 Hi", "> PASV", "< 227-Entering", "< 227 (127,0,0,2,4,1) inside",
      "< 227 (127,0,0,1,4,1)"},
     {"text 220 Hi", "text 227-Entering", "passive 227 (127,0,0,2,4,1) inside",
      "text 227 (127,0,0,1,4,1)"}},
    {"multi-line ends only at its own code",
     {"< 220 Hi", "> PASV", "< 227-a", "< 200 b", "< 227 (127,0,0,1,4,1)"},
     {"text 220 Hi", "text 227-a", "text 200 b", "passive 227 (127,0,0,1,4,1)"}},
    {"hyphen line of the same code inside a multi-line",
     {"< 220 Hi", "> PASV", "< 211-a", "< 211-b", "< 227 (1,2,3,4,5,6)", "< 211 c",
      "< 227 (127,0,0,1,4,1)"},
     {"text 220 Hi", "text 211-a", "text 211-b", "text 227 (1,2,3,4,5,6)", "text 211 c",
      "text 227 (127,0,0,1,4,1)"}},
    {"lines without a code",
     {"< 220 Hi", "> PASV", "< hello", "< 22", "< 227 (127,0,0,1,4,1)"},
     {"text 220 Hi", "text hello", "text 22", "passive 227 (127,0,0,1,4,1)"}},
    {"227 without a blank",
     {"< 220 Hi", "> PASV", "< 2270 x", "< 227x", "< 227 (127,0,0,1,4,1)"},
     {"text 220 Hi", "text 2270 x", "text 227x", "passive 227 (127,0,0,1,4,1)"}},
    {"a code alone is a reply",
     {"< 220", "> NOOP", "< 200", "> PASV", "< 227 (1,2,3,4,5,6)"},
     {"text 220", "text 200", "passive 227 (1,2,3,4,5,6)"}},
    {"own replies wait for the greeting",
     {"! 502 No", "> PASV", "! 500 No", "< 220 Hi", "< 227 (1,2,3,4,5,6)"},
     {"text 220 Hi", "own 502 No", "passive 227 (1,2,3,4,5,6)", "own 500 No"}},
    {"own replies in their turn",
     {"< 220 Hi", "> NOOP", "! 502 No", "> PASV", "! 504 No", "< 200-Still", "< 200 Ok",
      "< 227 (1,2,3,4,5,6)"},
     {"text 220 Hi", "text 200-Still", "text 200 Ok", "own 502 No", "passive 227 (1,2,3,4,5,6)",
      "own 504 No"}},
    {"own reply at once when nothing waits",
     {"< 220 Hi", "! 502 No"},
     {"text 220 Hi", "own 502 No"}},
    {"pasv for a port accepted",
     {"< 220 Hi", "P> ", "< 227-Entering", "< 150 x", "< 227 (127,0,0,1,4,1)", "> NOOP",
      "< 227 (127,0,0,2,4,1)"},
     {"text 220 Hi", "hidden 227-Entering", "hidden 150 x",
      "accepted 227 (127,0,0,1,4,1) for 1.2.3.4:21", "text 227 (127,0,0,2,4,1)"}},
    {"pasv for a port refused",
     {"< 220 Hi", "P> ", "< 550 Permission denied.", "> PASV", "< 227 (127,0,0,1,4,1)"},
     {"text 220 Hi", "refused 550 Permission denied. for 1.2.3.4:21",
      "passive 227 (127,0,0,1,4,1)"}},
};

std::string dotted(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." +
         std::to_string(a >> 8 & 255) + "." + std::to_string(a & 255);
}

std::vector<std::string> outcome_of(const std::vector<std::string>& steps) {
  ftp_reply_tracker tracker;
  std::vector<std::string> outcome;
  auto own_replies = [&] {
    std::string reply;
    while (tracker.take_own_reply(reply))
      outcome.push_back("own " + reply.substr(0, reply.size() - 2));
  };
  for (const std::string& step : steps) {
    if (step.rfind("> ", 0) == 0) {
      const std::string text = step.substr(2);
      tracker.command_sent(text == "PASV" ? awaits::passive : awaits::reply);
    } else if (step.rfind("P> ", 0) == 0) {
      tracker.command_sent(awaits::passive_for_port, 0x01020304, 21);
    } else if (step.rfind("! ", 0) == 0) {
      tracker.answer_here(step.substr(2) + "\r\n");
    } else {
      const std::string line = step.substr(2);
      const verdict v = tracker.take_line(line + "\r\n");
      const char* kinds[] = {"text ", "passive ", "hidden ", "accepted ", "refused "};
      std::string seen = kinds[v.kind] + line;
      if (v.kind == verdict::port_accepted || v.kind == verdict::port_refused)
        seen += " for " + dotted(v.port_address) + ":" + std::to_string(v.port_port);
      outcome.push_back(seen);
    }
    own_replies();
  }
  return outcome;
}

class DialogueTable : public ::testing::TestWithParam<dialogue_case> {};

TEST_P(DialogueTable, EachReplyAnswersItsOwnCommand) {
  EXPECT_EQ(outcome_of(GetParam().steps), GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(Table, DialogueTable, ::testing::ValuesIn(dialogue_cases),
                         test::param_name());

// Commands that wait for replies are kept up to a bound; replies make room again.
TEST(ReplyTracker, KeepsABoundedNumberOfWaitingCommands) {
  ftp_reply_tracker tracker;
  tracker.take_line("220 Hi\r\n");
  for (std::size_t i = 0; i < ftp_reply_tracker::max_waiting; ++i) {
    ASSERT_FALSE(tracker.full()) << i;
    tracker.command_sent(awaits::reply);
  }
  EXPECT_TRUE(tracker.full());
  tracker.take_line("200 Ok\r\n");
  EXPECT_FALSE(tracker.full());
}

}  // namespace
}  // namespace zub
