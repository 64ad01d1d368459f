#pragma once
// MD5 (RFC 1321) with its running state in reach: the digest framing of the configuration
// file sets the chaining value from a random start and keeps hashing after every digest,
// which the crypto library's digest interface does not allow.

#include <array>
#include <cstddef>
#include <cstdint>

namespace zub {

class md5 {
public:
    static constexpr std::size_t digest_size = 16;
    using digest = std::array<unsigned char, digest_size>;

    md5() { reset(); }
    ~md5();
    md5(const md5&) = default;
    md5& operator=(const md5&) = default;

    // Back to the standard initial state, nothing hashed.
    void reset();

    // Replaces the chaining words A, B, C, D by 16 bytes, each word least significant byte
    // first (the layout in which a digest is output).
    void set_chain(const unsigned char* bytes);

    void update(const void* data, std::size_t size);

    // Pads, compresses and outputs the chaining words. Unlike a plain MD5 final step the
    // chaining words and the byte count stay as they are, so further input continues from
    // the digest just produced and the count covers everything hashed since the last reset
    // (padding excluded). On a freshly reset state this is the ordinary MD5 of the input.
    digest finish();

private:
    void compress(const unsigned char* block);

    std::array<std::uint32_t, 4> chain_{};
    std::uint64_t count_ = 0; // bytes hashed, padding excluded
    std::array<unsigned char, 64> block_{};
    std::size_t used_ = 0;
};

} // namespace zub
