#include "protocols/mssql_login.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/param_name.h"

namespace zub {
namespace {

using bytes = std::vector<unsigned char>;

// A login packet as a TDS 4.2/5.0 client sends it: type 2, a first packet of 512 bytes, a
// host name at offset 8, the user name at offset 39 with its length at 69, and more of the
// login record after the first 512 bytes; every byte not set here differs from its
// neighbours, so that a stray write shows.
bytes login_packet(const std::string& user, std::size_t size = 619) {
  bytes packet(size);
  for (std::size_t i = 0; i < size; ++i) packet[i] = static_cast<unsigned char>(i * 7 + 1);
  packet[0] = 2;
  packet[2] = 512 >> 8;
  packet[3] = 512 & 0xff;
  std::fill(packet.begin() + tds_login::name_offset,
            packet.begin() + tds_login::name_offset + tds_login::name_field, 0);
  std::copy(user.begin(), user.end(), packet.begin() + tds_login::name_offset);
  packet[tds_login::name_length_offset] = static_cast<unsigned char>(user.size());
  return packet;
}

// The 30-byte name field as the server must see it.
bytes name_field(const std::string& name) {
  bytes field(tds_login::name_field, 0);
  std::copy(name.begin(), name.end(), field.begin());
  return field;
}

const std::string alice = "alice", bob = "bob", empty, thirty(30, 'n'), thirty_one(31, 'n');

struct login_case {
  const char* name;
  std::string client_user;
  const std::string* mapped_name;
  tds_login_verdict::action what;
  std::string message;
};

void PrintTo(const login_case& c, std::ostream* os) { *os << c.name; }

const login_case login_cases[] = {
    {"same name, no warning", "alice", &alice, tds_login_verdict::pass, ""},
    {"other name, warning", "alice", &bob, tds_login_verdict::pass,
     "WAR Warning! Old username \"alice\" is incorrect.\n"},
    {"name of thirty characters fills the field", "alice", &thirty, tds_login_verdict::pass,
     "WAR Warning! Old username \"alice\" is incorrect.\n"},
    {"client name of thirty characters without a zero", std::string(30, 'c'), &bob,
     tds_login_verdict::pass,
     "WAR Warning! Old username \"" + std::string(30, 'c') + "\" is incorrect.\n"},
    {"client name with control bytes is escaped", std::string("a\x01\"\\\xe9\n", 6), &bob,
     tds_login_verdict::pass,
     "WAR Warning! Old username \"a\\x01\\\"\\\\\\xe9\\x0a\" is incorrect.\n"},
    {"empty client name", "", &bob, tds_login_verdict::pass,
     "WAR Warning! Old username \"\" is incorrect.\n"},
    {"mapped name of thirty-one characters refused", "alice", &thirty_one,
     tds_login_verdict::refuse, "Mapped name for SQL login module is longer than 30 characters\n"},
    {"empty mapped name refused", "alice", &empty, tds_login_verdict::refuse,
     "Missing mapped named for SQL login module\n"},
    {"no partner refused", "alice", nullptr, tds_login_verdict::refuse,
     "program error. pair is 0\n"},
};

class LoginPacket : public testing::TestWithParam<login_case> {};

TEST_P(LoginPacket, MapsOnlyTheNameField) {
  const login_case& c = GetParam();
  const bytes original = login_packet(c.client_user);
  bytes packet = original;
  tds_login_verdict verdict =
      map_tds_login(packet.data(), static_cast<int>(packet.size()), c.mapped_name);
  EXPECT_EQ(verdict.what, c.what);
  EXPECT_EQ(verdict.message, c.message);

  bytes expected = original;
  if (c.what == tds_login_verdict::pass) {
    const bytes field = name_field(*c.mapped_name);
    std::copy(field.begin(), field.end(), expected.begin() + tds_login::name_offset);
    expected[tds_login::name_length_offset] = static_cast<unsigned char>(c.mapped_name->size());
  }
  for (std::size_t i = 0; i < packet.size(); ++i)
    ASSERT_EQ(packet[i], expected[i]) << "byte at offset " << i;
}

INSTANTIATE_TEST_SUITE_P(Table, LoginPacket, testing::ValuesIn(login_cases), test::param_name());

TEST(LoginPacket, WaitsForTheFirst512BytesAndChangesNothingBefore) {
  bytes packet = login_packet("alice");
  const bytes original = packet;
  for (int length : {0, 1, 70, 511}) {
    EXPECT_EQ(map_tds_login(packet.data(), length, &bob).what, tds_login_verdict::wait) << length;
    EXPECT_EQ(packet, original);
  }
  EXPECT_EQ(map_tds_login(packet.data(), 512, &bob).what, tds_login_verdict::pass);
  EXPECT_EQ(packet[tds_login::name_length_offset], 3);
}

TEST(LoginPacket, AnyOtherFirstPacketIsRefusedAtItsFirstByte) {
  struct other {
    unsigned char type;
    const char* message;
  };
  for (const other& o : {other{0x10,
                               "First packet for SQL login module is not a TDS 4.2/5.0 "
                               "login (packet type 16)\n"},
                         other{0x12,
                               "First packet for SQL login module is not a TDS 4.2/5.0 "
                               "login (packet type 18)\n"},
                         other{0x01,
                               "First packet for SQL login module is not a TDS 4.2/5.0 "
                               "login (packet type 1)\n"}}) {
    bytes packet = login_packet("alice");
    packet[0] = o.type;
    tds_login_verdict verdict = map_tds_login(packet.data(), 1, &alice);
    EXPECT_EQ(verdict.what, tds_login_verdict::refuse);
    EXPECT_EQ(verdict.message, o.message);
  }
}

// The first packet's own length must cover the name field: header-only packets in front of
// the login record would move the record so that the rewrite hits the host name and the
// server reads the client's own user name.
struct framing_case {
  const char* name;
  bytes front;  // what the client sends before the login record's packet
  int first_length;
  tds_login_verdict::action what;
  std::string message;
};

void PrintTo(const framing_case& c, std::ostream* os) { *os << c.name; }

const bytes header_only = {2, 0, 0, 8, 0, 0, 0, 0};

bytes repeated(const bytes& piece, int times) {
  bytes all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

const framing_case framing_cases[] = {
    {"four header-only packets first", repeated(header_only, 4), 8, tds_login_verdict::refuse,
     "First packet for SQL login module is too short to hold the user name (packet length 8)\n"},
    {"first packet ends before the length byte", {}, 69, tds_login_verdict::refuse,
     "First packet for SQL login module is too short to hold the user name (packet length 69)\n"},
    {"first packet length zero", {}, 0, tds_login_verdict::refuse,
     "First packet for SQL login module is too short to hold the user name (packet length 0)\n"},
    {"first packet ends with the length byte", {}, 70, tds_login_verdict::pass,
     "WAR Warning! Old username \"alice\" is incorrect.\n"},
    {"first packet of the largest length", {}, 65535, tds_login_verdict::pass,
     "WAR Warning! Old username \"alice\" is incorrect.\n"},
};

class LoginFraming : public testing::TestWithParam<framing_case> {};

TEST_P(LoginFraming, TheNameFieldMustLieInTheFirstPacket) {
  const framing_case& c = GetParam();
  bytes stream = c.front;
  bytes login = login_packet("alice");
  login[2] = static_cast<unsigned char>(c.first_length >> 8);
  login[3] = static_cast<unsigned char>(c.first_length & 0xff);
  stream.insert(stream.end(), login.begin(), login.end());
  const bytes original = stream;

  tds_login_verdict verdict = map_tds_login(stream.data(), static_cast<int>(stream.size()), &bob);
  EXPECT_EQ(verdict.what, c.what);
  EXPECT_EQ(verdict.message, c.message);
  if (c.what == tds_login_verdict::refuse) {
    EXPECT_EQ(stream, original) << "a refused stream is left as it came";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LoginFraming, testing::ValuesIn(framing_cases),
                         test::param_name());

TEST(LoginFraming, ATooShortFirstPacketIsRefusedOnceItsLengthIsThere) {
  bytes stream = header_only;
  for (int length : {1, 2, 3})
    EXPECT_EQ(map_tds_login(stream.data(), length, &bob).what, tds_login_verdict::wait) << length;
  EXPECT_EQ(map_tds_login(stream.data(), 4, &bob).what, tds_login_verdict::refuse);
}

}  // namespace
}  // namespace zub
