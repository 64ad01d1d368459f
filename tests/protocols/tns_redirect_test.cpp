// The examination and rewrite of an Oracle server's first packet, as a table of packets; every
// packet is also fed as it would arrive in pieces, one byte more at a time.
#include "protocols/tns_redirect.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/param_name.h"

namespace zub {
namespace {

// These go into byte 4 of the header. The type decides how a packet without a usable address is
// judged, and marker_type serves as a packet that is not DATA where DATA is due.
constexpr char accept_type = 2, redirect_type = 5, data_type = 6, marker_type = 12;

// A TNS packet: the length in bytes 0 and 1 (of the packet as built, or `length` when given),
// the type in byte 4, then the body.
std::string packet(const std::string& body, int length = -1, char type = redirect_type) {
  // The header is 8 bytes: two for the length, two zero, the type, three zero. The counts given to
  // the string constructors matter, because a literal without one would end at its first NUL and
  // the type would land at the wrong offset.
  std::string p =
      std::string(2, '\0') + std::string("\x00\x00", 2) + type + std::string(3, '\0') + body;
  // A given length goes into the header without changing the body, so a case can declare less than
  // it holds. Without one, a body of 392 bytes gives 400, written high byte first as 0x01 0x90.
  int n = length < 0 ? static_cast<int>(p.size()) : length;
  p[0] = static_cast<char>((n >> 8) & 0xff);
  p[1] = static_cast<char>(n & 0xff);
  return p;
}

// A first packet of another type than REDIRECT.
std::string other(const std::string& body, int length = -1) {
  // The type changes the outcome: with the body (DESCRIPTION=(ERR=12514)) this packet passes
  // without a message, while a REDIRECT is refused.
  return packet(body, length, accept_type);
}

std::string two_bytes(std::size_t n) {
  return {static_cast<char>((n >> 8) & 0xff), static_cast<char>(n & 0xff)};
}

// A REDIRECT packet that holds only the length of its data, and the DATA packet behind it
// with its data flags and the data (`declared` overrides the length given).
std::string redirect_in_two(const std::string& data, int declared = -1,
                            char second_type = data_type) {
  // The first packet is 10 bytes, a header and the data length. For 90 bytes of data the second is
  // 100: header, two flag bytes, data. `declared` changes only the number in the first packet, not
  // the second packet's own length.
  return packet(two_bytes(declared < 0 ? data.size() : std::size_t(declared))) +
         packet(std::string(2, '\0') + data, -1, second_type);
}

std::string address_text(const std::string& host, const std::string& port,
                         const std::string& device = "12") {
  return "(ADDRESS=(PROTOCOL=tcp)(DEV=" + device + ")(HOST=" + host + ")(PORT=" + port + "))";
}

// The text behind blanks, `size` bytes in all.
std::string padded_to(size_t size, const std::string& text) {
  // The text must not be longer than `size`: the subtraction is unsigned and would wrap to a huge
  // count, on which the string constructor throws.
  return std::string(size - text.size(), ' ') + text;
}

uint32_t ip(const char* dotted) { return ntohl(inet_addr(dotted)); }

struct packet_case {
  const char* name;
  std::string bytes;
  tns_verdict verdict;
  const char* message;  // null: none
  // Address and port are compared only when the verdict is redirect; the other rows just fill in
  // 0.
  uint32_t address;
  uint16_t port;
  bool two_packets = false;  // the verdict waits for the packet behind the first
};

void PrintTo(const packet_case& c, std::ostream* os) { *os << c.name; }

// Address and connect data share the REDIRECT packet here, with a NUL between them. The count of
// 26 includes that NUL; without it the literal would give an empty string. Both bodies must stay
// above packet_cases, which copies them while it is initialized.
const std::string redirect_body = std::string("\x00\x40", 2) + address_text("10.1.2.3", "1521") +
                                  std::string("\0(CONNECT_DATA=(SID=ORCL))", 26);
// 58 bytes of address text and 32 behind it make 90, so a declared length of 50 cuts the address
// off and 400 asks for more than the DATA packet has.
const std::string redirect_data =
    address_text("10.1.2.3", "1521") + std::string("\0(CONNECT_DATA=(SERVICE_NAME=T))", 32);
const char* const unexpected_redirect = "unexpected response (redirect) from oracle server\n";
const char* const unexpected_hosts = "unexpected response (hosts) from oracle server\n";

// An address text that lacks a key or breaks off passes with a message in another packet, yet is
// refused in a REDIRECT. A declared length of 8 + 56 leaves 56 of the 58 bytes of text, so the two
// closing parentheses are missing. A host of 30 characters fails on its length; one of 29 gets as
// far as the address check and fails there.
const packet_case packet_cases[] = {
    {"redirect names address and port", packet(redirect_body), tns_verdict::redirect, nullptr,
     ip("10.1.2.3"), 1521},
    {"address text after other parentheses",
     packet("(DESCRIPTION=x)" + address_text("192.168.7.9", "65535")), tns_verdict::redirect,
     nullptr, ip("192.168.7.9"), 65535},
    {"first of two address texts is used",
     packet(address_text("10.0.0.1", "1") + address_text("10.0.0.2", "2")), tns_verdict::redirect,
     nullptr, ip("10.0.0.1"), 1},
    {"no address text", other("(DESCRIPTION=(ERR=12514))"), tns_verdict::pass, nullptr, 0, 0},
    {"protocol name in capitals does not match",
     other("(ADDRESS=(PROTOCOL=TCP)(DEV=12)(HOST=10.1.2.3)(PORT=1521))"), tns_verdict::pass,
     nullptr, 0, 0},
    {"opening with 44 bytes to the end is not examined",
     other("(ADDRESS=(PROTOCOL=tcp)(DEV=)(HOST=)(PORT=))"), tns_verdict::pass, nullptr, 0, 0},
    {"host key missing", other("(ADDRESS=(PROTOCOL=tcp)(DEV=12)(HOSTS=10.1.2.3)(PORT=1521))"),
     tns_verdict::pass, "unexpected response (hosts) from oracle server\n", 0, 0},
    {"host key cut off", other("(ADDRESS=(PROTOCOL=tcp)(DEV=12345678901234567)(HOST"),
     tns_verdict::pass, "tns redirect too short (hosts)\n", 0, 0},
    {"port key missing", other("(ADDRESS=(PROTOCOL=tcp)(DEV=1)(HOST=10.1.2.3)(PROT=1521))"),
     tns_verdict::pass, "unexpected response (ports) from oracle server\n", 0, 0},
    {"port key cut off", other("(ADDRESS=(PROTOCOL=tcp)(DEV=1)(HOST=10.1.2.3456)(POR"),
     tns_verdict::pass, "tns redirect too short (ports)\n", 0, 0},
    {"closing missing", other("(ADDRESS=(PROTOCOL=tcp)(DEV=1)(HOST=10.1.2.3)(PORT=1521)(X"),
     tns_verdict::pass, "unexpected response (ends) from oracle server\n", 0, 0},
    {"closing cut off", other("(ADDRESS=(PROTOCOL=tcp)(DEV=1)(HOST=10.1.2.3)(PORT=1521"),
     tns_verdict::pass, "tns redirect too short (ends)\n", 0, 0},
    {"host of 30 characters", other(address_text(std::string(30, '1'), "1521")), tns_verdict::pass,
     "unexpected response (length) from oracle server\n", 0, 0},
    {"port of 30 characters", other(address_text("10.1.2.3", std::string(30, '1'))),
     tns_verdict::pass, "unexpected response (length) from oracle server\n", 0, 0},
    {"host of 29 characters is not an address", packet(address_text(std::string(29, '1'), "1")),
     tns_verdict::refuse, "unexpected response (hosts) from oracle server\n", 0, 0},
    {"host name is not looked up", packet(address_text("db.example.com", "1521")),
     tns_verdict::refuse, "unexpected response (hosts) from oracle server\n", 0, 0},
    {"short dotted form is refused", packet(address_text("10.1", "1521")), tns_verdict::refuse,
     "unexpected response (hosts) from oracle server\n", 0, 0},
    {"port over 65535 is refused", packet(address_text("10.1.2.3", "65536")), tns_verdict::refuse,
     "unexpected response (ports) from oracle server\n", 0, 0},
    {"port that is not a number is refused", packet(address_text("10.1.2.3", "15x1")),
     tns_verdict::refuse, "unexpected response (ports) from oracle server\n", 0, 0},
    {"empty port is refused", packet(address_text("10.1.2.3", "")), tns_verdict::refuse,
     "unexpected response (ports) from oracle server\n", 0, 0},
    {"address behind the first packet is not searched",
     other("(DESCRIPTION=x)") + packet(address_text("10.1.2.3", "1521")), tns_verdict::pass,
     nullptr, 0, 0},
    {"address reaching past the declared length is cut off",
     other(address_text("10.1.2.3", "1521"), 8 + 56), tns_verdict::pass,
     "tns redirect too short (ends)\n", 0, 0},
    {"length 0x0190 is 400 bytes", packet(padded_to(392, address_text("10.9.8.7", "2000"))),
     tns_verdict::redirect, nullptr, ip("10.9.8.7"), 2000},
    {"redirect in another first packet", other(address_text("10.4.4.4", "4")),
     tns_verdict::redirect, nullptr, ip("10.4.4.4"), 4},

    // A REDIRECT packet sends the client where it says: one that cannot be carried closes.
    {"REDIRECT without an address", packet("(DESCRIPTION=(ERR=12514))"), tns_verdict::refuse,
     unexpected_redirect, 0, 0},
    {"REDIRECT with the protocol name in capitals",
     packet("(ADDRESS=(PROTOCOL=TCP)(DEV=12)(HOST=10.1.2.3)(PORT=1521))"), tns_verdict::refuse,
     unexpected_redirect, 0, 0},
    {"REDIRECT of another address form",
     packet("(DESCRIPTION=(ADDRESS=(PROTOCOL=tcp)(HOST=10.1.2.3)(PORT=1521)))"),
     tns_verdict::refuse, unexpected_redirect, 0, 0},
    {"REDIRECT whose host key is missing",
     packet("(ADDRESS=(PROTOCOL=tcp)(DEV=12)(HOSTS=10.1.2.3)(PORT=1521))"), tns_verdict::refuse,
     unexpected_hosts, 0, 0},
    {"REDIRECT whose closing is cut off",
     packet("(ADDRESS=(PROTOCOL=tcp)(DEV=1)(HOST=10.1.2.3)(PORT=1521"), tns_verdict::refuse,
     unexpected_redirect, 0, 0},
    {"REDIRECT of a header alone", packet(""), tns_verdict::refuse, unexpected_redirect, 0, 0},
    {"REDIRECT with part of its data", packet(two_bytes(80) + "(ADDRESS=(PRO"), tns_verdict::refuse,
     unexpected_redirect, 0, 0},

    // The address in the DATA packet behind a REDIRECT packet that holds only its length.
    {"redirect data in the packet behind", redirect_in_two(redirect_data), tns_verdict::redirect,
     nullptr, ip("10.1.2.3"), 1521, true},
    {"redirect data behind, another packet after it",
     redirect_in_two(redirect_data) + other(address_text("10.9.9.9", "9")), tns_verdict::redirect,
     nullptr, ip("10.1.2.3"), 1521, true},
    {"redirect data behind names a host name",
     redirect_in_two(address_text("db.example.com", "1521")), tns_verdict::refuse, unexpected_hosts,
     0, 0, true},
    {"redirect data behind without an address", redirect_in_two("(DESCRIPTION=(ERR=1))"),
     tns_verdict::refuse, unexpected_redirect, 0, 0, true},
    {"redirect data behind, cut short by its declared length", redirect_in_two(redirect_data, 50),
     tns_verdict::refuse, unexpected_redirect, 0, 0, true},
    {"redirect data longer than the packet behind", redirect_in_two(redirect_data, 400),
     tns_verdict::refuse, unexpected_redirect, 0, 0, true},
    {"packet behind is no DATA packet", redirect_in_two(redirect_data, -1, marker_type),
     tns_verdict::refuse, unexpected_redirect, 0, 0, true},
    {"packet behind shorter than its data flags",
     packet(two_bytes(0)) + packet(std::string(1, '\0'), -1, data_type), tns_verdict::refuse,
     unexpected_redirect, 0, 0, true},
};

class TnsFirstPacket : public testing::TestWithParam<packet_case> {};

void expect_verdict(const tns_redirect& r, const packet_case& c) {
  EXPECT_EQ(r.verdict, c.verdict);
  // A row without a message demands a null one. The streamed r.message is evaluated only when that
  // check fails, so not while it is null.
  if (c.message)
    EXPECT_STREQ(r.message, c.message);
  else
    EXPECT_EQ(r.message, nullptr) << r.message;
  if (c.verdict == tns_verdict::redirect) {
    EXPECT_EQ(r.address, c.address);
    EXPECT_EQ(r.port, c.port);
  }
}

TEST_P(TnsFirstPacket, VerdictOfTheWholePacket) {
  const packet_case& c = GetParam();
  expect_verdict(examine_tns_first_packet(c.bytes.data(), static_cast<int>(c.bytes.size())), c);
}

// The casts keep a byte of 0x80 or more from being sign-extended where char is signed: 0x01 0x90
// gives 256 + 144 = 400. Two bytes must exist from `at` on.
int length_at(const std::string& bytes, std::size_t at) {
  return (static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]);
}

TEST_P(TnsFirstPacket, PiecesWaitForTheWholeFirstPacket) {
  const packet_case& c = GetParam();
  // The number of bytes the verdict needs comes from the declared length, not from the size of the
  // row: the row declared as 8 + 56 holds 66 bytes but must be decided at 64.
  int examined = length_at(c.bytes, 0);
  // The second length is read where the first packet ends. For redirect_data that makes 10 + 100,
  // so 109 bytes still wait and 110 decide.
  if (c.two_packets) examined += length_at(c.bytes, examined);
  for (int n = 0; n <= static_cast<int>(c.bytes.size()); ++n) {
    SCOPED_TRACE("first " + std::to_string(n) + " bytes");
    tns_redirect r = examine_tns_first_packet(c.bytes.data(), n);
    if (n < 2 || n < examined) {
      EXPECT_EQ(r.verdict, tns_verdict::wait);
      // Set only while the first packet is whole and the second is not: in the same example, from
      // 10 to 109 bytes.
      EXPECT_EQ(r.awaiting_redirect_data, c.two_packets && n >= length_at(c.bytes, 0));
    } else {
      expect_verdict(r, c);
    }
  }
}

// The appended packet is a valid redirect of its own, so a search that ran past the examined
// packets would turn a pass or a refusal into a redirect to 10.7.7.7.
TEST_P(TnsFirstPacket, AnAddressInAPacketBehindChangesNothing) {
  const packet_case& c = GetParam();
  std::string both = c.bytes + packet(address_text("10.7.7.7", "7"));
  expect_verdict(examine_tns_first_packet(both.data(), static_cast<int>(both.size())), c);
}

INSTANTIATE_TEST_SUITE_P(Table, TnsFirstPacket, testing::ValuesIn(packet_cases),
                         test::param_name());

TEST(TnsFirstPacketLength, LengthBytesAreUnsigned) {
  std::string p = packet(address_text("10.1.2.3", "1521"));
  // The packet is 66 bytes; zero bytes fill it up to the 144 that its header is about to declare,
  // so that it can count as whole.
  p.resize(0x90);
  p[0] = 0;
  p[1] = static_cast<char>(0x90);  // 144: a byte of 0x80 or more is part of the number
  // One byte short of 144 must wait. Read as a signed char, 0x90 would be -112.
  EXPECT_EQ(examine_tns_first_packet(p.data(), 0x8f).verdict, tns_verdict::wait);
  tns_redirect r = examine_tns_first_packet(p.data(), 0x90);
  EXPECT_EQ(r.verdict, tns_verdict::redirect);
  EXPECT_EQ(r.packet_length, 0x90);
}

// Examines first, since both the room and the rewrite take that result. The check is an EXPECT
// because ASSERT cannot be used in a function that returns a value. A negative answer gives an
// empty string, and `answer` lets a test see the number itself.
std::string rewrite(const std::string& bytes, uint32_t host, uint16_t port, int* answer = nullptr) {
  tns_redirect r = examine_tns_first_packet(bytes.data(), static_cast<int>(bytes.size()));
  EXPECT_EQ(r.verdict, tns_verdict::redirect);
  std::vector<char> out(tns_rewrite_room(r, static_cast<int>(bytes.size())));
  int n = rewrite_tns_redirect(bytes.data(), static_cast<int>(bytes.size()), r, host, port,
                               out.data());
  if (answer) *answer = n;
  return n < 0 ? std::string() : std::string(out.data(), n);
}

TEST(TnsRewrite, HostPortAndLengthChangeAndNothingElse) {
  const std::string before = std::string("\x00\x40", 2);
  const std::string after = std::string("\0(CONNECT_DATA=(SID=ORCL))", 26);
  // This is 8 + 2 + 58 + 26 = 94 bytes. packet() works out the length of the expected one afresh,
  // 95, so the comparison covers the header as well as the text.
  const std::string original = packet(before + address_text("10.1.2.3", "1521") + after);
  const std::string expected = packet(before + address_text("127.0.0.1", "3000") + after);
  std::string rewritten = rewrite(original, ip("127.0.0.1"), 3000);
  EXPECT_EQ(rewritten, expected);
  // 10.1.2.3 -> 127.0.0.1 is one byte longer; 1521 -> 3000 keeps its length.
  EXPECT_EQ(rewritten.size(), original.size() + 1);
}

TEST(TnsRewrite, LongestAddressFitsTheRoom) {
  // The host grows from 7 to 15 characters and the port from 1 to 5, so a packet of 62 bytes
  // becomes one of 74.
  const std::string original = packet(address_text("1.2.3.4", "1"));
  std::string rewritten = rewrite(original, ip("255.255.255.255"), 65535);
  EXPECT_EQ(rewritten, packet(address_text("255.255.255.255", "65535")));
}

TEST(TnsRewrite, OnlyTheFirstPacketsLengthChanges) {
  // This packet has an address text of its own, which must come through unchanged behind a first
  // packet that grows from 66 to 68 bytes.
  const std::string second = packet("(DATA=" + address_text("10.0.0.9", "9") + ")");
  const std::string original = packet(address_text("10.1.2.3", "1521")) + second;
  std::string rewritten = rewrite(original, ip("127.0.0.1"), 40000);
  EXPECT_EQ(rewritten, packet(address_text("127.0.0.1", "40000")) + second);
}

// A RESEND packet goes on ahead of the examination once it is whole; nothing else does.
TEST(TnsResend, OnlyAWholeResendPacketGoesAhead) {
  const std::string resend = packet("", -1, 11);
  const std::string behind = resend + packet(address_text("10.1.2.3", "1521"));
  struct row {
    const char* name;
    std::string bytes;
    int ahead;
  };
  // Only the RESEND packet itself is counted, so the answer stays 8 with another packet behind it.
  // Seven of its eight bytes give 0, and so does the last row, whose type matches but whose
  // declared length is 0.
  for (const row& r :
       {row{"whole RESEND packet", resend, 8},
        row{"RESEND packet with the first packet behind it", behind, 8},
        row{"RESEND packet with a body", packet("xy", -1, 11), 10},
        row{"RESEND packet not yet whole", resend.substr(0, 7), 0},
        row{"length bytes alone", resend.substr(0, 2), 0},
        row{"REDIRECT packet", packet(address_text("10.1.2.3", "1521")), 0},
        row{"RESEND type in a packet of length 0", std::string("\0\0\0\0\x0b\0\0\0", 8), 0}}) {
    EXPECT_EQ(tns_resend_length(r.bytes.data(), static_cast<int>(r.bytes.size())), r.ahead)
        << r.name;
  }
}

// The DATA packet behind the REDIRECT packet carries the rendezvous address, its length and
// the REDIRECT packet's data length grow by as much as the address did, and nothing else
// changes.
TEST(TnsRewrite, RedirectDataBehindTheRedirectPacket) {
  const std::string tail = std::string("\0(CONNECT_DATA=(SERVICE_NAME=T))", 32);
  const std::string after = other("(DESCRIPTION=" + address_text("10.0.0.9", "9") + ")");
  // With 58 + 32 bytes of data the first packet says 90 and the second is 100 long; after the
  // rewrite the numbers are 92 and 102. The first packet stays 10 bytes, since only the number in
  // it changes.
  const std::string original = redirect_in_two(address_text("10.1.2.3", "1521") + tail) + after;
  const std::string expected = redirect_in_two(address_text("127.0.0.1", "40000") + tail) + after;
  EXPECT_EQ(rewrite(original, ip("127.0.0.1"), 40000), expected);
}

TEST(TnsRewrite, PacketThatWouldOutgrowItsLengthIsRefused) {
  // The blanks bring the packet to 65535 bytes, the largest length two bytes can hold, so a single
  // byte more of address is too many.
  std::string body = padded_to(65535 - 8, address_text("1.2.3.4", "1"));
  std::string original = packet(body);
  ASSERT_EQ(original.size(), 65535u);
  int answer = 0;
  rewrite(original, ip("1.2.3.4"), 1, &answer);
  EXPECT_EQ(answer, 65535);  // same length: still fits
  rewrite(original, ip("10.20.30.40"), 1, &answer);
  EXPECT_EQ(answer, -1);
  EXPECT_STREQ(tns_rewrite_too_long, "unexpected response (length) from oracle server\n");
}

}  // namespace
}  // namespace zub
