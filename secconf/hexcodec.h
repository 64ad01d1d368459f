#pragma once
// Hexadecimal text for byte values stored in the configuration (keys, certificates, the
// random seed, partner entry names).

#include <cstddef>

namespace zub {

// Writes each byte as two upper-case digits; `out` must hold 2 * count + 1 characters and is
// always NUL-terminated.
void hex_encode(const unsigned char* bytes, char* out, std::size_t count);

// Decodes pairs of characters into `buffer` (cleared first). Fails (0) when the text needs
// more than `size` bytes; a last unpaired character is ignored. Both cases of A-F decode, and
// no character is refused: each gives the low four bits of its distance from '0' (digits) or
// from 'A' - 10 (anything else). Callers size the buffer at half the text's length, so a text
// of odd length fails there.
int hex_decode(const char* text, unsigned char* buffer, std::size_t size);

} // namespace zub
