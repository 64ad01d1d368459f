// The FTP module's line functions as tables of cases: the six numbers of PORT and 227, the
// kinds of commands and replies, and the cutting of a stream into lines, also when the stream
// arrives split at any byte.
#include "protocols/ftp_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/param_name.h"

namespace zub {
namespace {

// The address is in host order with the first number in the top byte. For rows that do not parse,
// address and port are not compared.
struct hostport_case {
  std::string name;
  std::string text;  // what follows "PORT " or "227 " up to the CR
  bool parses;
  uint32_t address;
  uint16_t port;
};
// googletest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const hostport_case& c, std::ostream* os) { *os << c.name; }

const hostport_case hostport_cases[] = {
    {"port command", "10,0,0,7,4,1", true, 0x0A000007u, 1025},
    {"reply words and parentheses", "Entering Passive Mode (127,0,0,1,4,12).", true, 0x7F000001u,
     1036},
    {"highest numbers", "255,255,255,255,255,255", true, 0xFFFFFFFFu, 65535},
    {"two commas count as zero", "10,,0,1,0,21", true, 0x0A000001u, 21},
    {"leading zeros within three digits", "010,000,000,001,004,001", true, 0x0A000001u, 1025},
    {"anything after the sixth number", "1,2,3,4,5,6 trailing", true, 0x01020304u, 0x0506},
    {"five numbers", "10,0,0,7,4", false, 0, 0},
    {"trailing comma without a sixth", "10,0,0,7,4,", false, 0, 0},
    {"blank after a comma", "10, 0,0,7,4,1", false, 0, 0},
    {"digit before the numbers", "Mode 2 (10,0,0,7,4,1)", false, 0, 0},
    {"no digits", "Entering Passive Mode", false, 0, 0},
    {"empty", "", false, 0, 0},
    {"address number above 255", "10,0,0,256,4,1", false, 0, 0},
    {"port number above 255", "10,0,0,7,300,1", false, 0, 0},
    {"four digits", "10,0,0,7,0004,1", false, 0, 0},
    {"digit run too long for 32 bits", "10,0,0,7,4,99999999999", false, 0, 0},
};

class HostportTable : public ::testing::TestWithParam<hostport_case> {};

TEST_P(HostportTable, Parses) {
  const hostport_case& c = GetParam();
  // Both start at 1, a value no parsing row expects, so a parser that reports success without
  // setting them is noticed.
  uint32_t address = 1;
  uint16_t port = 1;
  const int result = parse_hostport(c.text.data(), static_cast<int>(c.text.size()), address, port);
  // parse_hostport returns 0 for success and 1 for failure.
  EXPECT_EQ(result, c.parses ? 0 : 1);
  if (!c.parses) return;
  EXPECT_EQ(address, c.address);
  EXPECT_EQ(port, c.port);
  // What parses formats back to the six numbers, each 0 to 255.
  uint32_t again_address = 0;
  uint16_t again_port = 0;
  // The numbers are compared, not the texts, since formatting normalises:
  // "010,000,000,001,004,001" comes back as "10,0,0,1,4,1".
  const std::string formatted = format_hostport(address, port);
  ASSERT_EQ(parse_hostport(formatted.data(), static_cast<int>(formatted.size()), again_address,
                           again_port),
            0);
  EXPECT_EQ(again_address, address);
  EXPECT_EQ(again_port, port);
}

INSTANTIATE_TEST_SUITE_P(Table, HostportTable, ::testing::ValuesIn(hostport_cases),
                         test::param_name());

// 1036 is 4 * 256 + 12, hence the ending "4,12". Zeros are written out as digits and not left
// empty between the commas.
TEST(FormatHostport, SixNumbersFromTheMostSignificantByte) {
  EXPECT_EQ(format_hostport(0x7F000001u, 1036), "127,0,0,1,4,12");
  EXPECT_EQ(format_hostport(0, 0), "0,0,0,0,0,0");
  EXPECT_EQ(format_hostport(0xC0A80102u, 65535), "192,168,1,2,255,255");
}

struct command_case {
  std::string name;
  std::string line;
  ftp_command kind;
};
void PrintTo(const command_case& c, std::ostream* os) { *os << c.name; }

// A control character before the final CR LF decides first, whatever the verb: "\nEPSV" is not an
// extended_address. Telnet commands (0xff and one byte) are skipped before the verb but make it
// malformed inside. PORT and STAT need a blank after them, PASV and EPSV do not, and a verb that
// merely ends in STAT counts as a listing. Some literals are split so that an escape does not
// swallow the next characters, as "\xf2" would the A and B of ABOR. The length 29 keeps the text
// after the NUL.
const command_case command_cases[] = {
    {"port", "PORT 10,0,0,7,4,1\r\n", ftp_command::port},
    {"port in lower case", "port 10,0,0,7,4,1\r\n", ftp_command::port},
    {"port without blank", "PORT\r\n", ftp_command::other},
    {"port followed by a letter", "PORTX 1,2,3,4,5,6\r\n", ftp_command::other},
    {"epsv", "EPSV\r\n", ftp_command::extended_address},
    {"epsv all", "EPSV ALL\r\n", ftp_command::extended_address},
    {"epsv lower case", "epsv\r\n", ftp_command::extended_address},
    {"eprt", "EPRT |1|127.0.0.1|5282|\r\n", ftp_command::extended_address},
    {"lpsv", "LPSV\r\n", ftp_command::extended_address},
    {"lprt", "LPRT 4,4,127,0,0,1,2,4,1\r\n", ftp_command::extended_address},
    {"epsvx is another verb", "EPSVX\r\n", ftp_command::other},
    {"pasv", "PASV\r\n", ftp_command::passive},
    {"pasv in lower case", "pasv\r\n", ftp_command::passive},
    {"pasv with an argument", "PASV x\r\n", ftp_command::passive},
    {"pasvx is another verb", "PASVX\r\n", ftp_command::other},
    {"auth tls", "AUTH TLS\r\n", ftp_command::security_exchange},
    {"auth ssl in lower case", "auth ssl\r\n", ftp_command::security_exchange},
    {"stat alone", "STAT\r\n", ftp_command::other},
    {"stat of a folder", "STAT /up\r\n", ftp_command::control_listing},
    {"stat with options", "stat -la\r\n", ftp_command::control_listing},
    {"stat with a blank only", "STAT \r\n", ftp_command::control_listing},
    {"statx is another verb", "STATX /\r\n", ftp_command::other},
    {"another verb that ends in stat", "XSTAT /\r\n", ftp_command::control_listing},
    {"stat behind telnet commands", "\xff\xf4\xff\xf2STAT /\r\n", ftp_command::control_listing},
    {"abor behind telnet commands", "\xff\xf4\xff\xf2" "ABOR\r\n", ftp_command::other},
    {"pasv behind a telnet command", "\xff\xf4PASV\r\n", ftp_command::passive},
    {"verb with digits", "XSHA256 file\r\n", ftp_command::other},
    {"verb with a long s in utf-8", "\xc5\xbfTAT /\r\n", ftp_command::malformed_verb},
    {"telnet command inside the verb", "ST\xff\xf1" "AT /\r\n", ftp_command::malformed_verb},
    {"blank before the verb", " STAT /\r\n", ftp_command::malformed_verb},
    {"empty line", "\r\n", ftp_command::malformed_verb},
    {"retr", "RETR PORT 1,2,3,4,5,6\r\n", ftp_command::other},
    {"utf-8 file name", "STOR gr\xc3\xbc\xc3\x9f.txt\r\n", ftp_command::other},
    {"port behind a line feed", "NOOP\nPORT 10,0,0,7,4,1\r\n", ftp_command::control_character},
    {"port with a line feed", "PORT 127,0,0,1,4,1\n\r\n", ftp_command::control_character},
    {"line feed first", "\nEPSV\r\n", ftp_command::control_character},
    {"port behind a bare carriage return", "NOOP\rPORT 10,0,0,7,4,1\r\n",
     ftp_command::control_character},
    {"port with a tab", "PORT\t10,0,0,7,4,1\r\n", ftp_command::control_character},
    {"eprt with a tab", "EPRT\t|1|10.0.0.7|1025|\r\n", ftp_command::control_character},
    {"file name with a carriage return and a nul",
     std::string("STOR y\r\0" "227 (127,0,0,2,4,1)\r\n", 29), ftp_command::control_character},
    {"escape character", "NOOP \x1b[0m\r\n", ftp_command::control_character},
};

class CommandTable : public ::testing::TestWithParam<command_case> {};

TEST_P(CommandTable, Classifies) {
  EXPECT_EQ(classify_ftp_command(GetParam().line), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(Table, CommandTable, ::testing::ValuesIn(command_cases),
                         test::param_name());

// "227-" opens a reply of several lines, so the fourth byte must be a blank. "227 " without
// numbers still passes, because reading the address is left to parse_hostport.
TEST(PassiveReply, OnlyTheLineWithTheBlank) {
  EXPECT_TRUE(is_passive_reply("227 Entering Passive Mode (1,2,3,4,5,6)\r\n"));
  EXPECT_TRUE(is_passive_reply("227 \r\n"));
  EXPECT_FALSE(is_passive_reply("227-first line of several\r\n"));
  EXPECT_FALSE(is_passive_reply("229 Entering Extended Passive Mode (|||6446|)\r\n"));
  EXPECT_FALSE(is_passive_reply("2270 x\r\n"));
}

// What scanning a stream gives: the lines taken, and the final answer.
struct scan_result {
  std::vector<std::string> lines;
  // 1 means go on and -1 means the connection is to be closed.
  int answer = 1;
  int left = 0;  // bytes still in the buffer
  bool operator==(const scan_result& o) const {
    return lines == o.lines && answer == o.answer && left == o.left;
  }
};

// Feeds the stream in the given pieces and scans after each, as a control end does.
scan_result scan_in_pieces(const std::string& stream, const std::vector<std::size_t>& cuts) {
  rwbuf buffer(nullptr);
  scan_result result;
  std::size_t from = 0;
  // Cuts are offsets into the stream and must ascend, or the length end - from would wrap around.
  // The end of the stream is added as the last one, so an empty list feeds everything at once and
  // {2} on ten bytes feeds 2 and then 8.
  std::vector<std::size_t> ends = cuts;
  ends.push_back(stream.size());
  for (std::size_t end : ends) {
    append_bytes(buffer, std::string_view(stream).substr(from, end - from));
    from = end;
    result.answer = scan_ftp_lines(buffer, nullptr, "too long\n", [&](std::string_view line) {
      // The view owns nothing, so the line is copied before a later append changes the buffer.
      result.lines.emplace_back(line);
      return 1;
    });
    // After -1 the remaining pieces are not fed, so the bytes left can depend on where the stream
    // was cut.
    if (result.answer == -1) break;
  }
  result.left = buffer.size();
  return result;
}

struct stream_case {
  std::string name;
  std::string stream;
  std::vector<std::string> lines;
  int answer;
};
void PrintTo(const stream_case& c, std::ostream* os) { *os << c.name; }

// The limit counts the bytes before CR LF, so max_ftp_line letters pass and one more is refused.
// Both strings must stay above stream_cases, because globals in a file are initialised in the
// order of their definition and the table copies them.
const std::string longest_line = std::string(max_ftp_line, 'a') + "\r\n";
const std::string one_too_long = std::string(max_ftp_line + 1, 'a') + "\r\n";

// Nothing but the pair CR LF ends a line, so a lone CR or LF stays inside it. Complete lines ahead
// of an overlong one are still handed out before the -1. The endless line has no CR LF at all and
// must be refused without waiting for one.
const stream_case stream_cases[] = {
    {"commands", "USER anonymous\r\nPORT 127,0,0,1,4,1\r\nRETR f\r\n",
     {"USER anonymous\r\n", "PORT 127,0,0,1,4,1\r\n", "RETR f\r\n"}, 1},
    {"unfinished line stays", "NOOP\r\nLIST", {"NOOP\r\n"}, 1},
    {"line feed alone ends nothing", "NOOP\nLIST\n", {}, 1},
    {"carriage return inside a line", "SITE a\rb\r\n", {"SITE a\rb\r\n"}, 1},
    {"multi-line reply", "227-a\r\n227 Entering (1,2,3,4,5,6)\r\n", {"227-a\r\n",
     "227 Entering (1,2,3,4,5,6)\r\n"}, 1},
    {"longest line", "NOOP\r\n" + longest_line, {"NOOP\r\n", longest_line}, 1},
    {"line one byte too long", "NOOP\r\n" + one_too_long, {"NOOP\r\n"}, -1},
    {"endless line", "NOOP\r\n" + std::string(9000, 'x'), {"NOOP\r\n"}, -1},
};

class StreamTable : public ::testing::TestWithParam<stream_case> {};

TEST_P(StreamTable, SameLinesHoweverTheStreamIsSplit) {
  const stream_case& c = GetParam();
  const scan_result whole = scan_in_pieces(c.stream, {});
  EXPECT_EQ(whole.lines, c.lines);
  EXPECT_EQ(whole.answer, c.answer);
  // The cuts run from 1 to size - 1, so both pieces hold something. They also fall between CR and
  // LF: in the first case "USER anonymous" has 14 bytes, and a cut at 15 leaves the LF for the
  // second piece.
  for (std::size_t cut = 1; cut < c.stream.size(); ++cut) {
    const scan_result split = scan_in_pieces(c.stream, {cut});
    // The bytes left are not compared here, as they may differ between cuts once the answer is -1.
    ASSERT_EQ(split.lines, whole.lines) << "split at " << cut;
    ASSERT_EQ(split.answer, whole.answer) << "split at " << cut;
  }
  // And byte by byte for the short ones.
  if (c.stream.size() < 200) {
    std::vector<std::size_t> every;
    for (std::size_t cut = 1; cut < c.stream.size(); ++cut) every.push_back(cut);
    // This comparison uses operator== and so covers the bytes left as well.
    EXPECT_EQ(scan_in_pieces(c.stream, every), whole);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, StreamTable, ::testing::ValuesIn(stream_cases),
                         test::param_name());

TEST(ScanFtpLines, StopKeepsTheLineAndCloseIsPassedOn) {
  rwbuf buffer(nullptr);
  append_bytes(buffer, "A\r\nB\r\nC\r\n");
  std::vector<std::string> seen;
  // A callback result of 0 stops the scan after "B", yet the scan itself answers 1, since the
  // connection goes on.
  EXPECT_EQ(scan_ftp_lines(buffer, nullptr, "", [&](std::string_view line) {
              seen.emplace_back(line);
              return line == "B\r\n" ? 0 : 1;
            }),
            1);
  EXPECT_EQ(seen, (std::vector<std::string>{"A\r\n", "B\r\n"}));
  // "A\r\n" is gone, but the line that caused the stop stays along with the one after it: two
  // lines of 3 bytes make 6.
  EXPECT_EQ(buffer.size(), 6);
  // The second scan starts with the kept "B" line, and the callback's -1 becomes the answer of the
  // scan.
  EXPECT_EQ(scan_ftp_lines(buffer, nullptr, "", [](std::string_view) { return -1; }), -1);
}

}  // namespace
}  // namespace zub
