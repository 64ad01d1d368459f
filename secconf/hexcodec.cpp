/*
 * Converts between bytes and hexadecimal text, two characters per byte with the high half first;
 * neither direction allocates or keeps state, so the caller supplies each buffer.
 */
#include "secconf/hexcodec.h"

#include <cstring>

namespace zub {

void hex_encode(const unsigned char* bytes, char* out, std::size_t count)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < count; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    out[2 * count] = '\0';
}

namespace {

unsigned char nibble(char c)
{
    const int code = static_cast<unsigned char>(c);
    // Lower case works through the mask below: 'a' - 'A' + 10 is 42, or 0x2a, whose low four bits
    // are 10.
    const int value = (c >= '0' && c <= '9') ? code - '0' : code - 'A' + 10;
    return static_cast<unsigned char>(value & 0x0f);
}

} // namespace

int hex_decode(const char* text, unsigned char* buffer, std::size_t size)
{
    const std::size_t length = std::strlen(text);
    if (2 * size < length)
        return 0;
    if (size > 0)
        std::memset(buffer, 0, size);
    for (std::size_t i = 0; i + 1 < length; i += 2)
        buffer[i / 2] = static_cast<unsigned char>(nibble(text[i]) << 4 | nibble(text[i + 1]));
    return 1;
}

} // namespace zub
