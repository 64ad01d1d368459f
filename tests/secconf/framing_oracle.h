#pragma once
// An independent writer and checker of the digest-framed stream for the tests, built on the
// crypto library's low-level MD5 (whose state is open and whose final step keeps the chaining
// words and the bit count), not on the project's own MD5 or filter.
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <openssl/md5.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace zub::test {

inline const std::string framing_text = "The quick brown fox jumped over the lazy dog's back.";

inline MD5_CTX oracle_start(const unsigned char* r)
{
    MD5_CTX ctx;
    MD5_Init(&ctx);
    auto word = [&](int i) {
        return static_cast<MD5_LONG>(r[4 * i]) | static_cast<MD5_LONG>(r[4 * i + 1]) << 8 |
               static_cast<MD5_LONG>(r[4 * i + 2]) << 16 | static_cast<MD5_LONG>(r[4 * i + 3]) << 24;
    };
    ctx.A = word(0);
    ctx.B = word(1);
    ctx.C = word(2);
    ctx.D = word(3);
    return ctx;
}

inline std::string oracle_digest(MD5_CTX& ctx, const std::string& data)
{
    unsigned char d[MD5_DIGEST_LENGTH];
    MD5_Update(&ctx, data.data(), data.size());
    MD5_Final(d, &ctx);
    return std::string(reinterpret_cast<char*>(d), sizeof d);
}

inline std::string le32(std::uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// The framed stream of the given blocks (each 0 to 4096 bytes).
inline std::string oracle_frame(const std::vector<std::string>& blocks)
{
    unsigned char r[MD5_DIGEST_LENGTH];
    RAND_bytes(r, sizeof r);
    MD5_CTX ctx = oracle_start(r);
    std::string out(reinterpret_cast<char*>(r), sizeof r);
    out += oracle_digest(ctx, framing_text);
    for (const auto& b : blocks)
        out += le32(static_cast<std::uint32_t>(b.size())) + b + oracle_digest(ctx, b);
    return out;
}

// Splits text into blocks of 4096 bytes and a shorter last one.
inline std::vector<std::string> split_blocks(const std::string& text)
{
    std::vector<std::string> blocks;
    for (std::size_t off = 0; off < text.size(); off += 4096)
        blocks.push_back(text.substr(off, 4096));
    return blocks;
}

// The blocks of a complete, fully verifying stream; nothing when any part fails or is cut.
inline std::optional<std::vector<std::string>> oracle_unframe(const std::string& stream)
{
    if (stream.size() < 32)
        return std::nullopt;
    MD5_CTX ctx = oracle_start(reinterpret_cast<const unsigned char*>(stream.data()));
    if (oracle_digest(ctx, framing_text) != stream.substr(16, 16))
        return std::nullopt;
    std::vector<std::string> blocks;
    std::size_t pos = 32;
    while (pos < stream.size()) {
        if (stream.size() - pos < 4)
            return std::nullopt;
        const auto* p = reinterpret_cast<const unsigned char*>(stream.data() + pos);
        std::uint32_t len = p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
        if (len > 4096 || stream.size() - pos < 4 + len + 16)
            return std::nullopt;
        std::string data = stream.substr(pos + 4, len);
        if (oracle_digest(ctx, data) != stream.substr(pos + 4 + len, 16))
            return std::nullopt;
        blocks.push_back(data);
        pos += 4 + len + 16;
    }
    return blocks;
}

} // namespace zub::test
