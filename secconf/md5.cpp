/*
 * Computes MD5 digests piece by piece: update gathers input into a block and folds each full one
 * into the four-word chain, and finish pads the remainder, folds it in and writes the chain out.
 * These calls share the chain, the partial block and the total byte count. Since finish leaves the
 * chain and the count as they ended, reset must come before another message.
 */
#include "secconf/md5.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace zub {

namespace {

// n must stay within 1 to 31, because shifting a 32-bit value by 32 is undefined; the shifts table
// holds 4 to 23.
constexpr std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

constexpr std::uint32_t sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391,
};

constexpr int shifts[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

// Building the word from single bytes gives the same value on any host byte order and needs no
// alignment.
std::uint32_t load_le(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void store_le(std::uint32_t v, unsigned char* p)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

} // namespace

md5::~md5()
{
    // Unlike a plain memset just before the object ends, this wipe is not optimized away.
    OPENSSL_cleanse(this, sizeof *this);
}

void md5::reset()
{
    chain_ = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    count_ = 0;
    used_ = 0;
    block_.fill(0);
}

// Replaces the chain alone, from 16 bytes: the byte count stays, so the length finish appends
// covers only what went through update.
void md5::set_chain(const unsigned char* bytes)
{
    for (int i = 0; i < 4; ++i)
        chain_[i] = load_le(bytes + 4 * i);
}

void md5::compress(const unsigned char* block)
{
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = load_le(block + 4 * i);
    std::uint32_t a = chain_[0], b = chain_[1], c = chain_[2], d = chain_[3];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // Computed before the registers move, since it needs all four old values.
        std::uint32_t next = b + rotl(a + f + sines[i] + m[g], shifts[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    chain_[0] += a;
    chain_[1] += b;
    chain_[2] += c;
    chain_[3] += d;
    OPENSSL_cleanse(m, sizeof m);
}

void md5::update(const void* data, std::size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    count_ += size;
    while (size > 0) {
        std::size_t take = std::min(size, block_.size() - used_);
        std::memcpy(block_.data() + used_, p, take);
        used_ += take;
        p += take;
        size -= take;
        // Flushing at once keeps used_ below the block size between calls, which leaves finish
        // room for its 0x80 byte.
        if (used_ == block_.size()) {
            compress(block_.data());
            used_ = 0;
        }
    }
}

md5::digest md5::finish()
{
    unsigned char tail[128] = {};
    std::memcpy(tail, block_.data(), used_);
    tail[used_] = 0x80;
    // The 0x80 byte and the 8-byte length need 9 bytes: 55 buffered bytes still fit one block, 56
    // need a second.
    std::size_t tail_size = used_ < 56 ? 64 : 128;
    std::uint64_t bits = count_ * 8;
    for (int i = 0; i < 8; ++i)
        tail[tail_size - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
    for (std::size_t off = 0; off < tail_size; off += 64)
        compress(tail + off);
    OPENSSL_cleanse(tail, sizeof tail);
    used_ = 0;
    block_.fill(0);

    digest out;
    for (int i = 0; i < 4; ++i)
        store_le(chain_[i], out.data() + 4 * i);
    return out;
}

} // namespace zub
