/*
 * Checks the rewriting of the user name in a TDS login, first on one buffer through map_tds_login
 * and then on a stream through tds_login_filter. Table cases give a client name, packet lengths or
 * a packet sequence with the verdict and message they must yield, and helpers build the packets
 * from the offsets in tds_login. The map_tds_login tests compare the buffer with a copy taken
 * before the call, so a changed byte outside the name field and its length byte shows. The stream
 * tests push one byte sequence through the filter in many different splits and expect the same
 * result from each.
 */
#include "protocols/mssql_login.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iolib/rwbuf.h"
#include "tests/support/param_name.h"

namespace zub {
namespace {

using bytes = std::vector<unsigned char>;

// A login packet as a TDS 4.2/5.0 client sends it: type 2, a first packet of 512 bytes, a
// host name at offset 8, the user name at offset 39 with its length at 69, and more of the
// login record after the first 512 bytes; every byte not set here differs from its
// neighbours, so that a stray write shows.
bytes login_packet(const std::string& user, std::size_t size = 619) {
  // The default of 619 bytes is the 512 of the first packet plus 107 that follow it. The bytes
  // from offset 512 on are plain filler without a packet header of their own.
  bytes packet(size);
  for (std::size_t i = 0; i < size; ++i) packet[i] = static_cast<unsigned char>(i * 7 + 1);
  packet[0] = 2;
  packet[2] = 512 >> 8;
  packet[3] = 512 & 0xff;
  // Clearing the field first leaves zeros behind a short name. The copy below has no bound, so
  // user may have at most 30 characters; a longer one would run into the length byte at offset 69
  // and beyond.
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

// The mapped names at the edges of the 30-byte field: thirty fills it with no zero at the end,
// thirty_one is the shortest that must be refused. The table below keeps pointers to these
// strings, so they have to live as long as it does.
const std::string alice = "alice", bob = "bob", empty, thirty(30, 'n'), thirty_one(31, 'n');

// mapped_name is a pointer because a null one and an empty string are different cases, each
// refused with its own message.
struct login_case {
  const char* name;
  std::string client_user;
  const std::string* mapped_name;
  tds_login_verdict::action what;
  std::string message;
};

// GoogleTest calls PrintTo when it shows a parameter, so a failure names the case instead of
// dumping the raw bytes of the struct.
void PrintTo(const login_case& c, std::ostream* os) { *os << c.name; }

// In the control-byte case the explicit length 6 counts a, 0x01, the quote, the backslash, 0xe9
// and the newline. The warning must show the quote and the backslash behind a backslash and the
// other three non-letters as \x01, \xe9 and \x0a, so a client's name cannot break the log line.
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

// The instantiation below registers these cases as suite Table/LoginPacket, so the plain tests of
// suite LoginPacket can share the name without using this fixture.
class LoginPacket : public testing::TestWithParam<login_case> {};

TEST_P(LoginPacket, MapsOnlyTheNameField) {
  const login_case& c = GetParam();
  const bytes original = login_packet(c.client_user);
  bytes packet = original;
  tds_login_verdict verdict =
      map_tds_login(packet.data(), static_cast<int>(packet.size()), c.mapped_name);
  EXPECT_EQ(verdict.what, c.what);
  EXPECT_EQ(verdict.message, c.message);

  // For a refusal expected stays equal to original, so the loop below also proves that a refused
  // packet is not altered. mapped_name is followed only for a pass, which keeps the null case out
  // of it.
  bytes expected = original;
  if (c.what == tds_login_verdict::pass) {
    const bytes field = name_field(*c.mapped_name);
    std::copy(field.begin(), field.end(), expected.begin() + tds_login::name_offset);
    expected[tds_login::name_length_offset] = static_cast<unsigned char>(c.mapped_name->size());
  }
  // Comparing byte by byte makes the failure name the first wrong offset, where comparing whole
  // vectors would print both.
  for (std::size_t i = 0; i < packet.size(); ++i)
    ASSERT_EQ(packet[i], expected[i]) << "byte at offset " << i;
}

INSTANTIATE_TEST_SUITE_P(Table, LoginPacket, testing::ValuesIn(login_cases), test::param_name());

TEST(LoginPacket, WaitsForTheFirst512BytesAndChangesNothingBefore) {
  bytes packet = login_packet("alice");
  const bytes original = packet;
  // At 70 bytes the name field and its length byte are already there, yet the verdict is still to
  // wait, and the packet must not be touched until it passes.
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
    // Only one byte is offered, so the refusal has to come from the type alone, although the rest
    // of the packet is a valid login.
    tds_login_verdict verdict = map_tds_login(packet.data(), 1, &alice);
    EXPECT_EQ(verdict.what, tds_login_verdict::refuse);
    EXPECT_EQ(verdict.message, o.message);
  }
}

// The first packet's own length must cover the name field: header-only packets in front of
// the login record would move the record so that the rewrite hits the host name and the
// server reads the client's own user name.
struct framing_case {
  // first_length goes into the length bytes of the login packet that follows front, and the number
  // of bytes really sent does not change with it.
  const char* name;
  bytes front;  // what the client sends before the login record's packet
  int first_length;
  tds_login_verdict::action what;
  std::string message;
};

void PrintTo(const framing_case& c, std::ostream* os) { *os << c.name; }

// A packet of type 2 whose length, 8, covers just its header. Four of them move the login record
// by 32 bytes, so stream offset 39 falls on offset 7 of the record. It must be defined before
// framing_cases, whose initialiser copies it at start-up.
const bytes header_only = {2, 0, 0, 8, 0, 0, 0, 0};

bytes repeated(const bytes& piece, int times) {
  bytes all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

// The length byte sits at offset 69, so a packet of length 69 ends just before it and is refused,
// while 70 is the smallest that passes. The case of 65535 passes with only 619 bytes present, so
// the verdict must not wait for the whole declared length.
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
  // The length is stored high byte first: 65535 gives 0xff 0xff and 70 gives 0 and 70.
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
  // The low length byte is at offset 3, so the length is known from the fourth byte on. The
  // refusal must come then, without waiting for 512 bytes.
  for (int length : {1, 2, 3})
    EXPECT_EQ(map_tds_login(stream.data(), length, &bob).what, tds_login_verdict::wait) << length;
  EXPECT_EQ(map_tds_login(stream.data(), 4, &bob).what, tds_login_verdict::refuse);
}

// A TDS packet of `length` bytes: type, status, the length, then bytes that differ from
// their neighbours.
bytes tds_packet(unsigned char type, unsigned char status, std::size_t length) {
  // The four header writes need a length of at least 4. A length below 8 is allowed on purpose, to
  // build a packet shorter than its header.
  bytes packet(length);
  for (std::size_t i = 0; i < length; ++i) packet[i] = static_cast<unsigned char>(i * 5 + 3);
  packet[0] = type;
  packet[1] = status;
  packet[2] = static_cast<unsigned char>(length >> 8);
  packet[3] = static_cast<unsigned char>(length & 0xff);
  return packet;
}

// The first packet of a login record naming `user`.
bytes login_first(const std::string& user, std::size_t length, unsigned char status) {
  // length must be at least 70, or the writes to the name field and its length byte would go past
  // the end of the vector.
  bytes packet = tds_packet(tds_login::packet_type, status, length);
  std::fill(packet.begin() + tds_login::name_offset,
            packet.begin() + tds_login::name_offset + tds_login::name_field, 0);
  std::copy(user.begin(), user.end(), packet.begin() + tds_login::name_offset);
  packet[tds_login::name_length_offset] = static_cast<unsigned char>(user.size());
  return packet;
}

bytes joined(std::initializer_list<bytes> pieces) {
  bytes all;
  for (const bytes& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

// Values of the status byte: more says that the message goes on in the next packet, last ends it.
// A login whose first packet carries last is complete, so a later packet of type 2 counts as a
// second login record.
constexpr unsigned char more = 0, last = 1;
const std::string old_name_warning = "WAR Warning! Old username \"alice\" is incorrect.\n";

struct stream_case {
  const char* name;
  bytes stream;
  std::size_t refused_at;  // where the refused packet begins; npos: everything passes
  std::string refusal;
};

void PrintTo(const stream_case& c, std::ostream* os) { *os << c.name; }

constexpr std::size_t passes = std::string::npos;

// refused_at is the sum of the packet lengths before the refused one: 512 + 107 + 40 = 659 for the
// login after the queries, and 512 + 8 = 520 behind the header-only packet.
const stream_case stream_cases[] = {
    {"login in two packets, then queries",
     joined({login_first("alice", 512, more), tds_packet(2, last, 107), tds_packet(1, last, 40),
             tds_packet(15, last, 30)}),
     passes, ""},
    {"login in one packet, then an attention",
     joined({login_first("alice", 600, last), tds_packet(6, last, 8)}), passes, ""},
    {"login in three packets",
     joined({login_first("alice", 512, more), tds_packet(2, more, 512), tds_packet(2, last, 9),
             tds_packet(1, last, 20)}),
     passes, ""},
    // The server would read the mapped name from the first record and sa2 from the second.
    {"short first login packet, a whole login record behind it",
     joined({login_first("alice", 70, last), login_first("sa2", 512, last)}), 70,
     "Second login record for SQL login module after the login\n"},
    {"login record after the queries",
     joined({login_first("alice", 512, more), tds_packet(2, last, 107), tds_packet(1, last, 40),
             login_first("sa2", 512, last)}),
     512 + 107 + 40, "Second login record for SQL login module after the login\n"},
    {"login record behind a header-only packet",
     joined({login_first("alice", 512, last), tds_packet(1, last, 8), login_first("sa2", 512, more),
             tds_packet(2, last, 100)}),
     520, "Second login record for SQL login module after the login\n"},
    {"query inside the login record",
     joined({login_first("alice", 512, more), tds_packet(1, last, 40), tds_packet(2, last, 107)}),
     512, "Login record for SQL login module is broken by a packet of type 1\n"},
    {"packet shorter than its header after the login",
     joined({login_first("alice", 512, last), tds_packet(1, last, 7), tds_packet(1, last, 20)}),
     512, "TDS packet for SQL login module is shorter than its header (packet length 7)\n"},
    {"packet of length zero after the login",
     joined({login_first("alice", 512, last), bytes{1, 1, 0, 0, 0, 0, 0, 0}}), 512,
     "TDS packet for SQL login module is shorter than its header (packet length 0)\n"},
};

struct stream_outcome {
  bool closed = false;
  bytes passed;
  std::vector<std::string> messages;
};

// Feeds the stream in reads that end at the given offsets, running the filter after each, as
// the end does; stops at the first refusal.
stream_outcome feed(const bytes& stream, const std::vector<std::size_t>& cuts) {
  // One filter and one pair of buffers serve all the reads, since the filter has to carry its
  // place in the stream from one read to the next.
  tds_login_filter filter;
  rwbuf input(nullptr), output(nullptr);
  stream_outcome got;
  std::size_t from = 0;
  // The cuts are end offsets in rising order, not sizes: {1, 689} means a read of 1 byte and then
  // one of 688. The last cut must be the stream's size for all of it to be fed.
  for (std::size_t cut : cuts) {
    if (cut > from) {
      std::copy(stream.begin() + from, stream.begin() + cut, input.reserve(int(cut - from)));
      input.commit(int(cut - from));
    }
    from = cut;
    tds_login_filter::verdict v = filter.run(input, output, &bob);
    if (!v.message.empty()) got.messages.push_back(v.message);
    if (v.close) {
      got.closed = true;
      break;
    }
  }
  // Nothing is taken out of output between the runs, so at the end it holds all that passed,
  // including what went through before a refusal. The null check covers the case where nothing
  // did.
  int length = 0;
  const char* data = output.data(length);
  if (data) got.passed.assign(data, data + length);
  return got;
}

class LoginStream : public testing::TestWithParam<stream_case> {};

// Whatever the reads, every login packet that reaches the server carries the mapped name, or
// the connection closes before a byte of it has passed.
TEST_P(LoginStream, NoLoginRecordPassesUnmapped) {
  const stream_case& c = GetParam();
  // Only the first login record is rewritten here. A second one keeps sa2, as it must never reach
  // the output.
  bytes mapped = c.stream;
  const bytes field = name_field(bob);
  std::copy(field.begin(), field.end(), mapped.begin() + tds_login::name_offset);
  mapped[tds_login::name_length_offset] = static_cast<unsigned char>(bob.size());

  // The splits are one single read, two reads with the first ending at 1, 8, 15 and so on, and one
  // byte at a time. A header of 8 bytes has seven inner offsets, so with steps of 7 one of the
  // two-read feeds cuts through it. A stream of 689 bytes gives 101 feeds.
  std::vector<std::vector<std::size_t>> feeds = {{c.stream.size()}};
  for (std::size_t at = 1; at < c.stream.size(); at += 7) feeds.push_back({at, c.stream.size()});
  std::vector<std::size_t> one_by_one;
  for (std::size_t at = 1; at <= c.stream.size(); ++at) one_by_one.push_back(at);
  feeds.push_back(one_by_one);

  for (const std::vector<std::size_t>& cuts : feeds) {
    SCOPED_TRACE("first read of " + std::to_string(cuts.front()) + " bytes, " +
                 std::to_string(cuts.size()) + " reads");
    const stream_outcome got = feed(c.stream, cuts);
    if (c.refused_at == passes) {
      EXPECT_FALSE(got.closed) << got.messages.back();
      EXPECT_EQ(got.passed, mapped);
      // The warning must come exactly once, however many reads and packets the login takes.
      EXPECT_EQ(got.messages, std::vector<std::string>{old_name_warning});
    } else {
      EXPECT_TRUE(got.closed);
      // These two assertions end the test on failure because the lines after them depend on them:
      // back() needs a message, and the comparison with mapped must stay inside its length.
      ASSERT_FALSE(got.messages.empty());
      // Only the last message is checked, as the warning about the old name may stand before the
      // refusal.
      EXPECT_EQ(got.messages.back(), c.refusal);
      ASSERT_LE(got.passed.size(), c.refused_at) << "a byte of the refused packet passed";
      EXPECT_TRUE(std::equal(got.passed.begin(), got.passed.end(), mapped.begin()));
    }
    // Stops at the first split that fails; the trace above names it, and the other splits would
    // mostly repeat the same failure.
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LoginStream, testing::ValuesIn(stream_cases), test::param_name());

}  // namespace
}  // namespace zub
