// The examination of a Progress server's first reply, as a table of replies; every reply is
// also fed as it would arrive in pieces, one byte more at a time.
#include "protocols/progress_reply.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/param_name.h"

namespace zub {
namespace {

// Takes ints so that values above 0x7f, such as 0x90 or 0xff, can stand in the braces without a
// narrowing error; each is cut to one char here.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// A reply with the redirect signature and the port in bytes 8 and 9, padded to `size`.
std::string redirect_reply(int high, int low, int size = progress_reply_size) {
  // The signature is bytes 4 to 7, 00 19 00 14; the four bytes before it do not affect the
  // verdict. The port follows high byte first, so 0x0b, 0x90 is 11 * 256 + 144 = 2960.
  std::string reply = bytes({0x01, 0x02, 0x03, 0x04, 0x00, 0x19, 0x00, 0x14, high, low});
  while (static_cast<int>(reply.size()) < size) reply.push_back(static_cast<char>(reply.size()));
  return reply;
}

struct reply_case {
  const char* name;
  std::string reply;
  progress_verdict verdict;
  // Compared only when the verdict is redirect; the other rows leave it 0.
  uint16_t port;
  // The fewest bytes after which the verdict is known.
  int known_after;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of dumping
// the struct's raw bytes.
void PrintTo(const reply_case& c, std::ostream* os) { *os << c.name; }

// A mismatch settles the verdict at the first differing signature byte: a wrong byte 4 is known
// after 5 bytes, a wrong byte 7 after 8. A full signature settles nothing until 20 bytes are
// there. In the two waiting rows known_after is one more than the reply's size, so no prefix of
// them reaches a verdict.
const reply_case reply_cases[] = {
    {"redirect names port 2960", redirect_reply(0x0b, 0x90), progress_verdict::redirect, 2960,
     20},
    {"port bytes are unsigned", redirect_reply(0xff, 0xfe), progress_verdict::redirect, 65534,
     20},
    {"longer reply is a redirect too", redirect_reply(0x04, 0x00, 64), progress_verdict::redirect,
     1024, 20},
    {"first signature byte differs", bytes({0, 0, 0, 0, 0x01, 0x19, 0x00, 0x14, 0, 0}),
     progress_verdict::pass, 0, 5},
    {"last signature byte differs", bytes({0, 0, 0, 0, 0x00, 0x19, 0x00, 0x15}) + std::string(12, 'x'),
     progress_verdict::pass, 0, 8},
    {"short reply without the signature is passed at once", bytes({9, 9, 9, 9, 'H', 'i'}),
     progress_verdict::pass, 0, 5},
    {"signature but short of 20 bytes waits", redirect_reply(0x0b, 0x90).substr(0, 19),
     progress_verdict::wait, 0, 20},
    {"nothing yet waits", "", progress_verdict::wait, 0, 1},
};

class ProgressReply : public testing::TestWithParam<reply_case> {};

TEST_P(ProgressReply, VerdictOfTheWholeReply) {
  const reply_case& c = GetParam();
  progress_reply r = examine_progress_reply(c.reply.data(), static_cast<int>(c.reply.size()));
  EXPECT_EQ(r.verdict, c.verdict);
  if (c.verdict == progress_verdict::redirect) {
    EXPECT_EQ(r.port, c.port);
  }
}

TEST_P(ProgressReply, PiecesWaitUntilTheVerdictIsKnownThenKeepIt) {
  const reply_case& c = GetParam();
  // Starts at zero bytes and ends with the whole reply, so the 64-byte redirect must also keep its
  // verdict for every length from 20 to 64.
  for (int n = 0; n <= static_cast<int>(c.reply.size()); ++n) {
    SCOPED_TRACE("first " + std::to_string(n) + " bytes");
    progress_reply r = examine_progress_reply(c.reply.data(), n);
    if (n < c.known_after) {
      EXPECT_EQ(r.verdict, progress_verdict::wait);
    } else {
      EXPECT_EQ(r.verdict, c.verdict);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ProgressReply, testing::ValuesIn(reply_cases), test::param_name());

TEST(ProgressReplyRewrite, OnlyBytesEightAndNineChange) {
  // At 32 bytes the reply runs past the 20 needed for a verdict, so a stray write behind them
  // would show too.
  const std::string original = redirect_reply(0x0b, 0x90, 32);
  std::string rewritten = original;
  write_progress_port(rewritten.data(), 0xc351);  // 50001
  for (size_t i = 0; i < original.size(); ++i) {
    if (i == 8 || i == 9) continue;
    EXPECT_EQ(rewritten[i], original[i]) << "byte " << i;
  }
  EXPECT_EQ(static_cast<unsigned char>(rewritten[8]), 0xc3);
  EXPECT_EQ(static_cast<unsigned char>(rewritten[9]), 0x51);
  // Reading the port back checks that writer and examiner agree on the byte order: 0xc3 * 256 +
  // 0x51 = 50001.
  progress_reply r = examine_progress_reply(rewritten.data(), static_cast<int>(rewritten.size()));
  EXPECT_EQ(r.port, 50001);
}

}  // namespace
}  // namespace zub
