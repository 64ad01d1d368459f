#pragma once
// A byte buffer for secrets (plain key encodings, derived keys, decoded seeds): its contents
// are overwritten with zeros before the memory goes back.

#include <openssl/crypto.h>

#include <cstddef>
#include <vector>

namespace zub {

class secret_bytes {
public:
    explicit secret_bytes(std::size_t size) : bytes_(size) {}
    ~secret_bytes() { wipe(); }
    secret_bytes(const secret_bytes&) = delete;
    secret_bytes& operator=(const secret_bytes&) = delete;

    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    void wipe()
    {
        if (!bytes_.empty())
            OPENSSL_cleanse(bytes_.data(), bytes_.size());
    }

private:
    std::vector<unsigned char> bytes_;
};

} // namespace zub
