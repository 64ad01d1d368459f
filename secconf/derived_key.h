#pragma once
// The cipher key and IV that a password gives, the one derivation of the configuration file
// and of the keys stored in it: EVP_BytesToKey with MD5, no salt, the password's bytes and
// one iteration. Both are wiped when the object goes.

#include "secconf/secret_bytes.h"

#include <openssl/evp.h>

#include <cstring>

namespace zub {

class derived_cipher_key {
public:
    // A null password derives like the empty one.
    derived_cipher_key(const EVP_CIPHER* cipher, const char* password)
    {
        const char* text = password ? password : "";
        ok_ = cipher &&
              EVP_BytesToKey(cipher, EVP_md5(), nullptr, reinterpret_cast<const unsigned char*>(text),
                             static_cast<int>(std::strlen(text)), 1, key_.data(), iv_.data()) > 0;
    }
    bool ok() const { return ok_; }
    const unsigned char* key() const { return key_.data(); }
    const unsigned char* iv() const { return iv_.data(); }

private:
    secret_bytes key_{EVP_MAX_KEY_LENGTH};
    secret_bytes iv_{EVP_MAX_IV_LENGTH};
    bool ok_ = false;
};

} // namespace zub
