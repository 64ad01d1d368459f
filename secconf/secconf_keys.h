#pragma once
// RSA keys stored in the configuration (encrypted a second time under the file's password),
// certificate requests for them, certificate files, subject names, the validity check of a
// session and the Diffie-Hellman group of server-mode sessions.
//
// A stored key is the upper-case hexadecimal of the PKCS #1 RSAPrivateKey DER encrypted with
// the named cipher ("des3" everywhere), key and IV from EVP_BytesToKey with MD5, no salt, the
// password's bytes and one iteration: the file layer's derivation, so one password opens both.
//
// Like every store function these write no messages unless they are given a message BIO;
// they return null, 0 or a code and the caller reports.

#include "secconf/secconf_schema.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <functional>

namespace zub {

// New keys are this size when the caller asks for 0 bits or less; smaller sizes are refused
// (the TLS library refuses them at its default security level, so such a key could never
// serve a session).
inline constexpr int secconf_default_key_bits = 2048;
inline constexpr int secconf_min_key_bits = 2048;

// Progress of key generation: the generator's stage and counter, as the crypto library
// reports them (stage 0 while searching primes, 1 while testing, 3 when a prime is found).
// The answer false stops the generation (a user who cancels a long generation): no key is
// made.
using keygen_progress = std::function<bool(int stage, int counter)>;

// Encrypts an RSA private key; returns a new text (free with OPENSSL_free) or null.
// A null password counts as the empty one.
char* secconf_encrypt_key(EVP_PKEY* key, const char* password, const char* cipher_name);

// Decrypts a stored key text; returns a new RSA key (free with EVP_PKEY_free) or null when
// the text does not decode, the cipher is unknown or the password is wrong.
EVP_PKEY* secconf_decrypt_key(const char* text, const char* password, const char* cipher_name);

// Re-encrypts every key of section "keys" in order; 1 when all were re-encrypted. The first
// failure stops the walk with 0 and leaves the keys before it re-encrypted.
int secconf_rekey(secconf_config* conf, const char* old_password, const char* old_cipher,
                  const char* new_password, const char* new_cipher);

// Generates an RSA key (exponent 65537) and stores it encrypted under `name`, replacing a
// key of that name. Bits of 0 or less mean secconf_default_key_bits; fewer than
// secconf_min_key_bits are refused with a message in `msg` when one is given. 1 when stored.
int secconf_generate_key(secconf_config* conf, const char* name, int bits, const char* password,
                         const char* cipher_name, const keygen_progress& progress = {},
                         BIO* msg = nullptr);

// A signed certificate request for the stored key `key_name` with a copy of `subject`;
// null when the key is missing or does not decrypt. Free with X509_REQ_free.
X509_REQ* secconf_make_request(secconf_config* conf, const char* key_name, X509_NAME* subject,
                               const char* password, const char* cipher_name);

// A version-0 request with a copy of `subject` and the key's public part, signed with the
// key and SHA-256, no attributes; null on failure.
X509_REQ* make_cert_request(EVP_PKEY* key, X509_NAME* subject);

// Reads a certificate file, PEM first and DER when that fails. Messages go to `msg`:
// "input file name (-I) is missing\n", "unable to open input file: %s\n",
// "unable to load certificate from file: %s\n". Free the result with X509_free.
X509* load_certificate_file(BIO* msg, const char* filename);

// Parses a subject of the form /KEY=VALUE/KEY=VALUE... (keys are the crypto library's short
// names; "Email" stands for emailAddress). Null when the text is not such a subject.
// Free the result with X509_NAME_free.
X509_NAME* parse_dn(const char* subject);

// Outcome of the session validity check.
enum session_check : int {
    session_ok = 0,
    session_bad_root = 1,
    session_bad_cert = 2,
    session_key_mismatch = 3,
    session_incomplete = 4,
    session_root_not_yet_valid = 5,
    session_root_expired = 6,
    session_cert_not_yet_valid = 7,
    session_cert_expired = 8,
};

// Checks that a session can run: its required values, a self-signed root certificate, and
// (in server mode, or when client authentication is on) the user certificate, that it
// belongs to the stored key, and the validity periods of both certificates now.
// `server_mode` is 1 for a server-mode agent, 0 otherwise. Returns a session_check code.
int secconf_check_session(secconf_config* conf, const char* session_name, const char* password,
                          const char* cipher_name, int server_mode);

// The text of a session_check code ("ok", "invalid root certificate", ...); codes outside the
// table give "unknown error".
const char* secconf_check_text(int code);

// The Diffie-Hellman group for "EDH" cipher suites: RFC 7919's ffdhe2048, as parameters for
// SSL_CTX_set0_tmp_dh_pkey. The configuration is not consulted. Free with EVP_PKEY_free
// (SSL_CTX_set0_tmp_dh_pkey takes ownership on success).
EVP_PKEY* secconf_dh_params(secconf_config* conf = nullptr);

} // namespace zub
