#pragma once
// Test certificates built in-process, with validity periods relative to now.

#include "secconf/ossl_ptr.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <string>

namespace zub::test {

inline evp_pkey_ptr make_rsa_key(unsigned int bits = 2048)
{
    return evp_pkey_ptr(EVP_RSA_gen(bits));
}

inline x509_name_ptr make_name(const std::string& cn)
{
    x509_name_ptr name(X509_NAME_new());
    X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    return name;
}

struct validity {
    long start_days = -1; // not before: now plus this many days
    long end_days = 30;   // not after: now plus this many days
};

// A certificate for `subject_key` named `subject`, issued by `issuer` and signed with
// `issuer_key`.
inline x509_ptr make_cert(EVP_PKEY* subject_key, const std::string& subject,
                          EVP_PKEY* issuer_key, const std::string& issuer, validity period = {})
{
    static long serial = 1;
    x509_ptr cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), period.start_days * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), period.end_days * 86400);
    X509_set_subject_name(cert.get(), make_name(subject).get());
    X509_set_issuer_name(cert.get(), make_name(issuer).get());
    X509_set_pubkey(cert.get(), subject_key);
    X509_sign(cert.get(), issuer_key, EVP_sha256());
    return cert;
}

inline x509_ptr make_self_signed(EVP_PKEY* key, const std::string& name, validity period = {})
{
    return make_cert(key, name, key, name, period);
}

} // namespace zub::test
