#include "secconf/hexcodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace zub {
namespace {

TEST(HexCodec, EncodesUpperCaseAndTerminates)
{
    const unsigned char bytes[] = {0x00, 0x0a, 0x7f, 0x80, 0xff, 0x2f};
    char out[2 * sizeof bytes + 1];
    std::memset(out, 'x', sizeof out);
    hex_encode(bytes, out, sizeof bytes);
    EXPECT_STREQ(out, "000A7F80FF2F");

    char empty[1] = {'x'};
    hex_encode(bytes, empty, 0);
    EXPECT_STREQ(empty, "");
}

TEST(HexCodec, DecodeTable)
{
    struct Case {
        const char* text;
        std::size_t size;
        int ok;
        std::vector<unsigned char> bytes; // the whole buffer after a successful decode
    };
    const Case cases[] = {
        {"0a", 1, 1, {0x0a}},
        {"0A", 1, 1, {0x0a}},
        {"fF00", 2, 1, {0xff, 0x00}},
        {"", 0, 1, {}},
        {"", 2, 1, {0x00, 0x00}},           // buffer cleared even with nothing to decode
        {"ABC", 1, 0, {}},                  // odd length into half its length: refused
        {"ABC", 2, 1, {0xab, 0x00}},        // a larger buffer ignores the unpaired digit
        {"0102", 1, 0, {}},                 // too long for the buffer
        {"G1", 1, 1, {0x01}},               // no character is refused: 'G' - 55 = 16 -> 0
        {"a0", 1, 1, {0xa0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("text=\"") + c.text + "\" size=" + std::to_string(c.size));
        std::vector<unsigned char> buffer(c.size + 1, 0xee);
        EXPECT_EQ(hex_decode(c.text, buffer.data(), c.size), c.ok);
        if (c.ok) {
            EXPECT_EQ(std::vector<unsigned char>(buffer.begin(), buffer.begin() + c.size), c.bytes);
        }
        EXPECT_EQ(buffer[c.size], 0xee) << "decoder wrote past its buffer";
    }
}

TEST(HexCodec, RoundTripsEveryByteValue)
{
    std::vector<unsigned char> bytes(256);
    for (int i = 0; i < 256; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    std::string text(2 * bytes.size() + 1, '\0');
    hex_encode(bytes.data(), text.data(), bytes.size());
    std::vector<unsigned char> back(bytes.size());
    ASSERT_EQ(hex_decode(text.c_str(), back.data(), back.size()), 1);
    EXPECT_EQ(back, bytes);
}

} // namespace
} // namespace zub
