// The low-level MD5 interface of the crypto library serves as the oracle: its state is open,
// and its final step leaves the chaining words and the bit count alone, as ours does.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "secconf/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace zub {
namespace {

std::string repeat(const std::string& unit, std::size_t times)
{
    std::string s;
    for (std::size_t i = 0; i < times; ++i)
        s += unit;
    return s;
}

// The lengths sit around the 64-byte block. Padding takes one byte and the bit count eight, so 55
// + 9 = 64 fills a block exactly and 56 spills into a second. In the same way 119 + 9 = 128 fills
// two blocks and 120 needs a third.
std::vector<std::string> inputs()
{
    // The binary entry needs its explicit length, since its leading zero byte would otherwise end
    // it at once. The 11 covers ten characters and the closing zero of the literal.
    std::vector<std::string> v = {
        "",
        "a",
        "abc",
        "message digest",
        "The quick brown fox jumped over the lazy dog's back.",
        std::string(55, 'x'), // padding fits the block
        std::string(56, 'x'), // padding needs a second block
        std::string(63, 'x'),
        std::string(64, 'x'),
        std::string(65, 'x'),
        std::string(119, 'x'),
        std::string(120, 'x'),
        repeat("0123456789", 1000),
        std::string("\0\xff\x80 binary", 11),
    };
    return v;
}

TEST(Md5, MatchesTheCryptoLibrary)
{
    for (const auto& in : inputs()) {
        unsigned char expected[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        ASSERT_EQ(EVP_Digest(in.data(), in.size(), expected, &n, EVP_md5(), nullptr), 1);
        // The comparisons below read n bytes from our digest, so n must not exceed its size.
        ASSERT_EQ(n, md5::digest_size);

        md5 whole;
        whole.update(in.data(), in.size());
        md5::digest d = whole.finish();
        EXPECT_EQ(0, std::memcmp(d.data(), expected, n)) << "size " << in.size();

        // The same input fed in uneven pieces.
        md5 pieces;
        // The steps run 1, 4, 13, 40, 50, 9 and so on, at most 71, so pieces start at 0, 1, 5, 18,
        // 58 and 108 and cross block borders at odd places. The last piece is cut to what is left;
        // the empty input makes no update call at all.
        for (std::size_t off = 0, step = 1; off < in.size(); off += step, step = step * 3 % 71 + 1)
            pieces.update(in.data() + off, std::min(step, in.size() - off));
        d = pieces.finish();
        EXPECT_EQ(0, std::memcmp(d.data(), expected, n)) << "pieces, size " << in.size();
    }
}

TEST(Md5, ChainedDigestsFromASetStartMatchTheLowLevelInterface)
{
    const unsigned char start[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    MD5_CTX ref;
    MD5_Init(&ref);
    // Reads four bytes with the lowest first, as MD5 does: word 0 is made of 1, 2, 3, 4 and
    // becomes 0x04030201.
    auto word = [&](int i) {
        return static_cast<MD5_LONG>(start[4 * i]) | static_cast<MD5_LONG>(start[4 * i + 1]) << 8 |
               static_cast<MD5_LONG>(start[4 * i + 2]) << 16 | static_cast<MD5_LONG>(start[4 * i + 3]) << 24;
    };
    // The words are replaced after MD5_Init, which would overwrite them, while the bit count keeps
    // its starting value of zero.
    ref.A = word(0);
    ref.B = word(1);
    ref.C = word(2);
    ref.D = word(3);

    md5 ours;
    ours.set_chain(start);
    // Neither side is reset between inputs, so every digest depends on all inputs before it, and a
    // mismatch can carry on into later rounds. Even the empty first input moves the chain, because
    // finishing runs a padding block through it.
    for (const auto& in : inputs()) {
        unsigned char expected[MD5_DIGEST_LENGTH];
        MD5_Update(&ref, in.data(), in.size());
        MD5_Final(expected, &ref);
        ours.update(in.data(), in.size());
        md5::digest d = ours.finish();
        EXPECT_EQ(0, std::memcmp(d.data(), expected, sizeof expected)) << "after size " << in.size();
    }
}

TEST(Md5, ResetStartsOver)
{
    md5 h;
    h.update("abc", 3);
    h.finish();
    // Without this call the second digest would go on from the chain left by finish, with a bit
    // count of 48 instead of 24.
    h.reset();
    h.update("abc", 3);
    md5::digest d = h.finish();
    unsigned char expected[MD5_DIGEST_LENGTH];
    MD5(reinterpret_cast<const unsigned char*>("abc"), 3, expected);
    EXPECT_EQ(0, std::memcmp(d.data(), expected, sizeof expected));
}

} // namespace
} // namespace zub
