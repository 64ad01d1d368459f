// The rules of both control ends as tables of dialogues, with ends that record what the rules
// ask of them: the commands an agent answers itself and in which turn, what becomes of PORT
// and PASV and of their replies on each side, and what goes to the FTP client and the server.
#include "protocols/ftp_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocols/ftp_lines.h"
#include "tests/support/param_name.h"

namespace zub {
namespace {

constexpr uint32_t agent_address = 0x7f000001;  // 127.0.0.1: the control socket's own
constexpr uint32_t peer_address = 0x7f000001;   // 127.0.0.1: the FTP client or server
// Shows up in the client's passive reply split into two bytes: 4000 = 15 * 256 + 160, hence the
// "227 127,0,0,1,15,160" in the table.
constexpr uint16_t rendezvous_port = 4000;

// Takes the bytes from the highest down: 0x0a090807 gives 10.9.8.7. A shift binds tighter than &,
// so a >> 16 & 255 masks the shifted value; the top byte needs no mask because the shift leaves
// nothing above it.
std::string dotted(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." +
         std::to_string(a >> 8 & 255) + "." + std::to_string(a & 255);
}

// Cuts the last two characters without looking at them, so the line has to end in CR LF. A line
// shorter than two characters becomes empty; without that check the unsigned subtraction would
// wrap.
std::string without_end(std::string_view line) {
  return std::string(line.substr(0, line.size() >= 2 ? line.size() - 2 : 0));
}

// What the rules asked, one line each: "to client: ...", "to server: ...", "drop data",
// "active 10.0.0.7:1025", "passive 1.2.3.4:1025", "connect 127.0.0.1:1025 for (0,1,1.2.3.4,1025)",
// "report ...".
class recorded_ends : public ftp_client_ends, public ftp_server_ends {
 public:
  // One list for both interfaces, in the order of the calls, so a comparison also catches a reply
  // sent before the data connection was opened, or a command sent before the old one was dropped.
  std::vector<std::string> seen;
  // Answers carries_data(). Once an "x" step clears it, the table expects a PASV or PORT to leave
  // no line at all, while a NOOP still goes to the server.
  bool other_agent = true;

  // Answers true, as do the other actions below, so a -1 in the table comes from the rules failing
  // to decode an address and not from an end that failed.
  bool to_client(std::string_view line) override {
    seen.push_back("to client: " + without_end(line));
    return true;
  }
  bool to_server(std::string_view line) override {
    seen.push_back("to server: " + without_end(line));
    return true;
  }
  bool control_addresses(uint32_t& local, uint32_t& peer) override {
    local = agent_address;
    peer = peer_address;
    return true;
  }
  bool carries_data() const override { return other_agent; }
  void drop_data() override { seen.push_back("drop data"); }
  // The last character is cut unseen: a text that came without its LF would lose a real character
  // here.
  void report(const std::string& text) override {
    seen.push_back("report " + text.substr(0, text.size() - 1));  // without its LF
  }
  bool open_active(uint32_t address, uint16_t port) override {
    seen.push_back("active " + dotted(address) + ":" + std::to_string(port));
    return true;
  }
  // Hands back a fixed port in place of a real listener's, so the 227 the rules then write for the
  // client can be compared word for word.
  bool open_passive(uint32_t address, uint16_t port, uint16_t& listener_port) override {
    seen.push_back("passive " + dotted(address) + ":" + std::to_string(port));
    listener_port = rendezvous_port;
    return true;
  }
  bool connect_data(uint32_t address, uint16_t port, const conid& header) override {
    seen.push_back("connect " + dotted(address) + ":" + std::to_string(port) + " for (" +
                   std::to_string(header.is_new()) + "," + std::to_string(header.is_passive()) +
                   "," + dotted(header.address()) + "," + std::to_string(header.port()) + ")");
    return true;
  }
};

struct rules_case {
  std::string name;
  bool server_side;  // the server-mode agent's rules, else the client-mode agent's
  // "> " and a command from the client's side, "< " and a reply line from the server's side
  // (each without its CR LF), "x" once the other agent is gone.
  std::vector<std::string> steps;
  // Must match in full: a line too many fails the case just as a missing one does.
  std::vector<std::string> seen;
  // Left out in a case, it is 1. The cases that expect -1 end with the step that causes it, as
  // nothing is run after a -1.
  int last_answer = 1;  // what the rules answered the last step
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// rules_case; a failure then shows the case's name.
void PrintTo(const rules_case& c, std::ostream* os) { *os << c.name; }

// Ports in the steps are two bytes, high one first: "4,1" is 4 * 256 + 1 = 1025 and "200,10" is
// 51210. On the server-mode side a PORT drops the data connection twice, when the command comes
// and again when the 227 does, but a client's PASV drops it only at the 227.
const rules_case rules_cases[] = {
    // Both sides.
    {"commands answered here wait for the replies before them",
     false,
     {"< 220 Hi", "> NOOP", "> EPSV", "> STAT /up", "> AUTH TLS", "> LIST\x1b", "< 200 Ok"},
     {"to client: 220 Hi", "to server: NOOP", "to client: 200 Ok",
      "to client: 502 Command not implemented",
      "to client: 504 Command not implemented for that parameter",
      "to client: 502 Command not implemented",
      "to client: 500 Control character inside a command refused"}},
    {"status alone passes",
     true,
     {"< 220 Hi", "> STAT", "< 211-Status", "< 211 End"},
     {"to client: 220 Hi", "to server: STAT", "to client: 211-Status", "to client: 211 End"}},
    {"commands before the greeting",
     false,
     {"> USER u", "> PASV", "> EPRT |1|1.2.3.4|5|", "< 220 Hi", "< 331 Go on",
      "< 227 (10,1,2,3,4,1)"},
     {"to server: USER u", "to server: PASV", "to client: 220 Hi", "to client: 331 Go on",
      "drop data", "passive 10.1.2.3:1025", "to client: 227 127,0,0,1,15,160",
      "to client: 502 Command not implemented"}},
    // Client-mode side.
    {"port to the client's own address",
     false,
     {"< 220 Hi", "> PORT 127,0,0,1,4,1", "< 200 Ok"},
     {"to client: 220 Hi", "drop data", "active 127.0.0.1:1025", "to server: PORT 127,0,0,1,4,1",
      "to client: 200 Ok"}},
    {"port to another host",
     false,
     {"< 220 Hi", "> PORT 10,0,0,7,4,1"},
     {"to client: 220 Hi", "to client: 500 PORT address refused"}},
    {"port that does not parse",
     false,
     {"< 220 Hi", "> PORT 10,0,0,7,4"},
     {"to client: 220 Hi", "report unable to decode PORT command parameters"},
     -1},
    {"227 that does not parse",
     false,
     {"< 220 Hi", "> PASV", "< 227 (10,1,2,3,4)"},
     {"to client: 220 Hi", "to server: PASV", "report unable to decode 227 response parameters"},
     -1},
    {"227 that answers no pasv",
     false,
     {"< 220 Hi", "> NOOP", "< 227 (10,1,2,3,4,1)"},
     {"to client: 220 Hi", "to server: NOOP", "to client: 227 (10,1,2,3,4,1)"}},
    {"pasv once the server-mode agent is gone",
     false,
     {"< 220 Hi", "x", "> PASV", "> NOOP"},
     {"to client: 220 Hi", "to server: NOOP"}},
    // Server-mode side.
    {"port becomes a pasv",
     true,
     {"< 220 Hi", "> PORT 10,0,0,7,4,1", "< 227 Entering Passive Mode (127,0,0,1,200,10)."},
     {"to client: 220 Hi", "drop data", "to server: PASV", "drop data",
      "connect 127.0.0.1:51210 for (0,0,10.0.0.7,1025)", "to client: 200 PORT command successful"}},
    {"port refused by the server",
     true,
     {"< 220 Hi", "> PORT 10,0,0,7,4,1", "< 550 Permission denied."},
     {"to client: 220 Hi", "drop data", "to server: PASV", "to client: 550 Permission denied."}},
    {"port answered with another success",
     true,
     {"< 220 Hi", "> PORT 10,0,0,7,4,1", "< 200 Fine"},
     {"to client: 220 Hi", "drop data", "to server: PASV",
      "to client: 425 Can't open data connection: the FTP server answered PASV with 200 Fine"}},
    {"the reply to the agent's own pasv is its own",
     true,
     {"< 220 Hi", "> PORT 10,0,0,7,4,1", "> NOOP", "< 227-Entering", "< 227 (127,0,0,1,0,21)",
      "< 200 Ok"},
     {"to client: 220 Hi", "drop data", "to server: PASV", "to server: NOOP", "drop data",
      "connect 127.0.0.1:21 for (0,0,10.0.0.7,1025)", "to client: 200 PORT command successful",
      "to client: 200 Ok"}},
    {"client's pasv",
     true,
     {"< 220 Hi", "> PASV", "< 227 (127,0,0,1,4,1)"},
     {"to client: 220 Hi", "to server: PASV", "drop data",
      "connect 127.0.0.1:1025 for (0,1,127.0.0.1,1025)", "to client: 227 (127,0,0,1,4,1)"}},
    {"server behind NAT, warned once",
     true,
     {"< 220 Hi", "> PASV", "< 227 (10,9,8,7,4,1)", "> PORT 1,2,3,4,0,20", "< 227 (10,9,8,7,4,2)"},
     {"to client: 220 Hi", "to server: PASV",
      "report WAR the FTP server names 10.9.8.7 in its passive replies; the agent connects to "
      "the server's own address 127.0.0.1 instead",
      "drop data", "connect 127.0.0.1:1025 for (0,1,10.9.8.7,1025)",
      "to client: 227 (10,9,8,7,4,1)", "drop data", "to server: PASV", "drop data",
      "connect 127.0.0.1:1026 for (0,0,1.2.3.4,20)", "to client: 200 PORT command successful"}},
    {"227 to the agent's pasv that does not parse",
     true,
     {"< 220 Hi", "> PORT 10,0,0,7,4,1", "< 227 (1,2)"},
     {"to client: 220 Hi", "drop data", "to server: PASV",
      "report unable to decode 227 answer parameters"},
     -1},
    {"a 227 line in a multi-line reply opens nothing",
     true,
     {"< 220 Hi", "> STAT", "> PASV", "< 211-Status", "< 227 (127,0,0,1,0,22)", "< 213 x",
      "< 211 End", "< 227 (127,0,0,1,4,1)"},
     {"to client: 220 Hi", "to server: STAT", "to server: PASV", "to client: 211-Status",
      "to client: 227 (127,0,0,1,0,22)", "to client: 213 x", "to client: 211 End", "drop data",
      "connect 127.0.0.1:1025 for (0,1,127.0.0.1,1025)", "to client: 227 (127,0,0,1,4,1)"}},
    {"port and pasv once the client-mode agent is gone",
     true,
     {"< 220 Hi", "> PASV", "x", "< 227 (127,0,0,1,4,1)", "> PORT 1,2,3,4,0,20", "> NOOP"},
     {"to client: 220 Hi", "to server: PASV", "to server: NOOP"}},
};

class RulesTable : public ::testing::TestWithParam<rules_case> {};

TEST_P(RulesTable, DoWhatTheDialogueAsks) {
  const rules_case& c = GetParam();
  recorded_ends ends;
  // Both rules are built for each case over the same ends, though one alone is driven. Building
  // them must ask nothing of the ends, or an extra line would stand in seen.
  ftp_client_rules client_rules(ends);
  ftp_server_rules server_rules(ends);
  // The cast gives the conditional a common type, which two sibling classes lack; the other branch
  // then converts to the base as well, and the result refers to the chosen object without a copy.
  ftp_rules& rules = c.server_side ? static_cast<ftp_rules&>(server_rules) : client_rules;
  int answer = 1;
  for (const std::string& step : c.steps) {
    // Has to come before the prefix is cut: substr(2) on a string of one character throws. The
    // step is no line for the rules, so the previous answer stands.
    if (step == "x") {
      ends.other_agent = false;
      continue;
    }
    const std::string line = step.substr(2) + "\r\n";
    // Whatever does not begin with '>' is fed in as a reply line.
    answer = step[0] == '>' ? rules.take_command(line) : rules.take_reply(line);
    if (answer == -1) break;
  }
  // Both checks are EXPECT, so a wrong answer is still reported when the recorded lines differ
  // too.
  EXPECT_EQ(ends.seen, c.seen);
  EXPECT_EQ(answer, c.last_answer);
}

INSTANTIATE_TEST_SUITE_P(Table, RulesTable, ::testing::ValuesIn(rules_cases), test::param_name());

TEST(Rules, TakeNoCommandWhileTooManyWaitForReplies) {
  recorded_ends ends;
  ftp_server_rules rules(ends);
  // The greeting answers no command. Without it here, the 200 below would be taken for the
  // greeting and make no room.
  rules.take_reply("220 Hi\r\n");
  for (std::size_t i = 0; i < ftp_reply_tracker::max_waiting; ++i)
    ASSERT_EQ(rules.take_command("NOOP\r\n"), 1) << i;
  EXPECT_TRUE(rules.commands_wait());
  // 0 means the command was not taken, as distinct from the -1 of a line that cannot be decoded.
  EXPECT_EQ(rules.take_command("NOOP\r\n"), 0);
  // An EPSV is answered by the agent itself, but that answer waits its turn behind the commands
  // before it and so needs a place as well.
  EXPECT_EQ(rules.take_command("EPSV\r\n"), 0) << "answers of its own count too";
  EXPECT_EQ(rules.take_reply("200 Ok\r\n"), 1);
  // One final reply frees one place. That this NOOP fits also shows that the two commands turned
  // down above left nothing waiting.
  EXPECT_EQ(rules.take_command("NOOP\r\n"), 1);
}

}  // namespace
}  // namespace zub
