/*
 * Keeps RSA private keys in the configuration as encrypted hexadecimal text, and makes certificate
 * requests and Diffie-Hellman parameters. On the way in a key goes from DER through the cipher to
 * hex and is stored by secconf_put_key_text; on the way out the same steps run backwards. Both
 * directions share crypt_in_place, so a key opens again only with the cipher name and password
 * that closed it. Changing the password therefore means walking the stored keys, decrypting each
 * with the old pair and storing it again under the new one.
 */
#include "secconf/secconf_keys.h"

#include "secconf/derived_key.h"
#include "secconf/ossl_ptr.h"
#include "secconf/secret_bytes.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>
#include <string>

namespace zub {

namespace {

// Runs the cipher over `buffer` in place (update, then the padded final block); returns the
// output length or -1. The buffer must have one block of room past `length` when encrypting.
int crypt_in_place(const EVP_CIPHER* cipher, const char* password, bool encrypt,
                   unsigned char* buffer, int length)
{
    derived_cipher_key keys(cipher, password);
    evp_cipher_ctx_ptr ctx(EVP_CIPHER_CTX_new());
    if (!keys.ok() || !ctx ||
        !EVP_CipherInit_ex(ctx.get(), cipher, nullptr, keys.key(), keys.iv(), encrypt ? 1 : 0))
        return -1;
    int updated = 0;
    int finished = 0;
    // With an 8-byte block, 1190 bytes encrypt as 1184 from the update and 8 from the padded final
    // block, 1192 together. Decrypting those 1192 bytes gives 1184 and then 6. The final call must
    // write at `buffer + updated`, or it would overwrite the start of the result.
    if (!EVP_CipherUpdate(ctx.get(), buffer, &updated, buffer, length) ||
        !EVP_CipherFinal_ex(ctx.get(), buffer + updated, &finished))
        return -1;
    return updated + finished;
}

// Called by the crypto library during generation; the answer 0 makes the generation fail, 1 lets
// it go on. A missing or empty progress function counts as "go on".
int report_progress(EVP_PKEY_CTX* ctx)
{
    const auto* progress = static_cast<const keygen_progress*>(EVP_PKEY_CTX_get_app_data(ctx));
    if (progress && *progress)
        return (*progress)(EVP_PKEY_CTX_get_keygen_info(ctx, 0),
                           EVP_PKEY_CTX_get_keygen_info(ctx, 1))
                   ? 1
                   : 0;
    return 1;
}

} // namespace

char* secconf_encrypt_key(EVP_PKEY* key, const char* password, const char* cipher_name)
{
    // Other key types are refused because secconf_decrypt_key parses the plain bytes as an RSA
    // key.
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || !cipher_name)
        return nullptr;
    const EVP_CIPHER* cipher = EVP_get_cipherbyname(cipher_name);
    if (!cipher)
        return nullptr;
    // i2d_PrivateKey of an RSA key is the PKCS #1 RSAPrivateKey structure.
    const int der_length = i2d_PrivateKey(key, nullptr);
    if (der_length <= 0)
        return nullptr;
    // Padding can lengthen the data by up to one block, and the encryption runs in this same
    // buffer.
    secret_bytes buffer(static_cast<std::size_t>(der_length) + EVP_MAX_BLOCK_LENGTH);
    // i2d_PrivateKey moves the pointer it is given past the bytes it wrote, so it gets a separate
    // one.
    unsigned char* end = buffer.data();
    if (i2d_PrivateKey(key, &end) != der_length)
        return nullptr;
    const int encrypted = crypt_in_place(cipher, password, true, buffer.data(), der_length);
    if (encrypted < 0)
        return nullptr;
    // Two digits for each byte and one place for the terminator: 1192 encrypted bytes need 2385.
    auto* text = static_cast<char*>(OPENSSL_malloc(2 * static_cast<std::size_t>(encrypted) + 1));
    if (text)
        hex_encode(buffer.data(), text, static_cast<std::size_t>(encrypted));
    return text;
}

EVP_PKEY* secconf_decrypt_key(const char* text, const char* password, const char* cipher_name)
{
    if (!text || !cipher_name)
        return nullptr;
    const EVP_CIPHER* cipher = EVP_get_cipherbyname(cipher_name);
    if (!cipher)
        return nullptr;
    secret_bytes buffer(std::strlen(text) / 2);
    if (!hex_decode(text, buffer.data(), buffer.size()))
        return nullptr;
    const int plain = crypt_in_place(cipher, password, false, buffer.data(),
                                     static_cast<int>(buffer.size()));
    // A wrong password usually shows here, as bad padding in the final block. If the padding
    // happens to look right, the DER parse below still has to accept the bytes.
    if (plain <= 0)
        return nullptr;
    const unsigned char* der = buffer.data();
    return d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &der, plain);
}

namespace {

evp_pkey_ptr generate_rsa_key(int bits, const keygen_progress& progress)
{
    evp_pkey_ctx_ptr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) <= 0)
        return nullptr;
    // The parameter array holds the address of this variable, not its value, so it must live until
    // the parameters are set.
    unsigned int exponent = RSA_F4;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_E, &exponent),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_PKEY_CTX_set_params(ctx.get(), params) <= 0)
        return nullptr;
    // The context keeps a bare pointer to the caller's function. That holds because the context is
    // destroyed before this function returns, while `progress` is still alive.
    EVP_PKEY_CTX_set_app_data(ctx.get(), const_cast<keygen_progress*>(&progress));
    EVP_PKEY_CTX_set_cb(ctx.get(), report_progress);
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &key) <= 0)
        return nullptr;
    return evp_pkey_ptr(key);
}

} // namespace

int secconf_generate_key(secconf_config* conf, const char* name, int bits, const char* password,
                         const char* cipher_name, const keygen_progress& progress, BIO* msg)
{
    // The default is filled in before the minimum is tested: 0 becomes 2048 and passes, while 1024
    // is refused with the message.
    if (bits <= 0)
        bits = secconf_default_key_bits;
    if (bits < secconf_min_key_bits) {
        if (msg)
            BIO_printf(msg, "key size %d is too small: keys need at least %d bits\n", bits,
                       secconf_min_key_bits);
        return 0;
    }
    // Tested before the generation, which is the slow step.
    if (!conf || !name)
        return 0;
    evp_pkey_ptr key = generate_rsa_key(bits, progress);
    if (!key)
        return 0;
    ossl_text_ptr text(
        secconf_encrypt_key(key.get(), password, cipher_name));
    return text && secconf_put_key_text(conf, name, text.get());
}

X509_REQ* make_cert_request(EVP_PKEY* key, X509_NAME* subject)
{
    if (!key || !subject)
        return nullptr;
    x509_req_ptr request(X509_REQ_new());
    // Signing comes last because the signature covers the version, subject and public key set
    // before it.
    if (!request || !X509_REQ_set_version(request.get(), 0) ||
        !X509_REQ_set_subject_name(request.get(), subject) ||
        !X509_REQ_set_pubkey(request.get(), key) ||
        X509_REQ_sign(request.get(), key, EVP_sha256()) <= 0)
        return nullptr;
    return request.release();
}

X509_REQ* secconf_make_request(secconf_config* conf, const char* key_name, X509_NAME* subject,
                               const char* password, const char* cipher_name)
{
    const char* text = secconf_get_key_text(conf, key_name);
    if (!text)
        return nullptr;
    // The decrypted key lives only for this call; the request takes just its public part and the
    // signature.
    evp_pkey_ptr key(secconf_decrypt_key(text, password, cipher_name));
    if (!key)
        return nullptr;
    return make_cert_request(key.get(), subject);
}

int secconf_rekey(secconf_config* conf, const char* old_password, const char* old_cipher,
                  const char* new_password, const char* new_cipher)
{
    cstring_stack_ptr names(secconf_value_names(conf, secconf_keys_section));
    if (!names)
        return 0;
    // The names are collected before the loop, so storing new values does not disturb the walk. A
    // section without keys gives 1. After a 0 the section can hold some keys under the new
    // password and the rest under the old one.
    for (int i = 0; i < sk_OPENSSL_CSTRING_num(names.get()); ++i) {
        // The name text belongs to the entry that the new value replaces: keep a copy.
        const char* stored_name = sk_OPENSSL_CSTRING_value(names.get(), i);
        if (!stored_name)
            return 0;
        const std::string name = stored_name;
        evp_pkey_ptr key(secconf_decrypt_key(secconf_get_key_text(conf, name.c_str()),
                                             old_password, old_cipher));
        if (!key)
            return 0;
        ossl_text_ptr text(
            secconf_encrypt_key(key.get(), new_password, new_cipher));
        if (!text || !secconf_put_key_text(conf, name.c_str(), text.get()))
            return 0;
    }
    return 1;
}

EVP_PKEY* secconf_dh_params(secconf_config*)
{
    evp_pkey_ctx_ptr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
    if (!ctx || EVP_PKEY_paramgen_init(ctx.get()) <= 0)
        return nullptr;
    // Naming a fixed group means no prime search takes place. The array is writable because the
    // parameter constructor takes a non-const pointer, and the length 0 tells it to measure the
    // string itself.
    char group[] = "ffdhe2048";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY* dh = nullptr;
    if (EVP_PKEY_CTX_set_params(ctx.get(), params) <= 0 || EVP_PKEY_paramgen(ctx.get(), &dh) <= 0)
        return nullptr;
    return dh;
}

} // namespace zub
