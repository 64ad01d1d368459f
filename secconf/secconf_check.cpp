// The validity check that a session passes before it runs and that the session report shows.

#include "secconf/secconf_keys.h"

#include "secconf/ossl_ptr.h"

#include <array>

namespace zub {

namespace {

// Indexed by the code given to secconf_check_text, so each text must keep its position: code 3
// gives the key mismatch text.
constexpr std::array<const char*, 9> check_texts = {
    "ok",
    "invalid root certificate",
    "invalid user certificate",
    "user certificate does'nt match key",
    "required parameter is missing",
    "root certificate is not yet valid",
    "root certificate has expired",
    "user certificate is not yet valid",
    "user certificate has expired",
};

// Tests presence only; whether the named certificates and key can be loaded shows in the later
// lookups. cert and key are required even when noclientauth is set.
bool has_required_values(const session_record& session)
{
    return session.port && session.server && session.serverport && session.root &&
           session.cert && session.key;
}

// A root certificate must be self-signed: its own key verifies its signature and its issuer
// is its subject.
bool is_self_signed(X509* root)
{
    EVP_PKEY* key = X509_get0_pubkey(root);
    // X509_verify can return a negative value on error, so only a result above 0 counts as
    // verified.
    return key && X509_verify(root, key) > 0 &&
           X509_NAME_cmp(X509_get_issuer_name(root), X509_get_subject_name(root)) == 0;
}

// A time equal to now compares as earlier: a certificate is already valid in the second of its
// notBefore and has ended in that of its notAfter.
bool starts_later(X509* cert) { return X509_cmp_current_time(X509_get0_notBefore(cert)) > 0; }
bool has_ended(X509* cert) { return X509_cmp_current_time(X509_get0_notAfter(cert)) < 0; }

} // namespace

int secconf_check_session(secconf_config* conf, const char* session_name, const char* password,
                          const char* cipher_name, int server_mode)
{
    session_record_ptr session(secconf_get_session(conf, session_name));
    if (!session || !has_required_values(*session))
        return session_incomplete;

    x509_ptr root(secconf_get_root(conf, session->root));
    if (!root || !is_self_signed(root.get()))
        return session_bad_root;

    // Server mode ignores noclientauth and goes on to check the certificate and key.
    if (!server_mode && session->noclientauth)
        return session_ok;

    x509_ptr cert(secconf_get_cert(conf, session->cert));
    if (!cert)
        return session_bad_cert;
    const char* key_text = secconf_get_key_text(conf, session->key);
    evp_pkey_ptr key(key_text ? secconf_decrypt_key(key_text, password, cipher_name) : nullptr);
    // A missing key text or a failed decryption leaves key null, so both are reported as a
    // mismatch too.
    if (!key || !X509_check_private_key(cert.get(), key.get()))
        return session_key_mismatch;

    // The first failure decides the code: if both certificates have expired, the root is reported.
    if (starts_later(root.get()))
        return session_root_not_yet_valid;
    if (has_ended(root.get()))
        return session_root_expired;
    if (starts_later(cert.get()))
        return session_cert_not_yet_valid;
    if (has_ended(cert.get()))
        return session_cert_expired;
    return session_ok;
}

const char* secconf_check_text(int code)
{
    if (code < 0 || code >= static_cast<int>(check_texts.size()))
        return "unknown error";
    return check_texts[static_cast<std::size_t>(code)];
}

} // namespace zub
