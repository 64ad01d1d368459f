// Reading a certificate file for import: PEM, else DER.

#include "secconf/secconf_keys.h"

#include "secconf/ossl_ptr.h"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace zub {

namespace {

void report(BIO* msg, const char* format, const char* filename)
{
    if (msg)
        BIO_printf(msg, format, filename);
}

bio_ptr open_input(BIO* msg, const char* filename)
{
    bio_ptr file(BIO_new_file(filename, "rb"));
    if (!file)
        report(msg, "unable to open input file: %s\n", filename);
    return file;
}

} // namespace

X509* load_certificate_file(BIO* msg, const char* filename)
{
    if (!filename) {
        report(msg, "%s", "input file name (-I) is missing\n");
        return nullptr;
    }
    bio_ptr file = open_input(msg, filename);
    if (!file)
        return nullptr;
    if (X509* cert = PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr))
        return cert;
    // Not PEM: the failed attempt leaves its errors on the queue; start over as DER.
    ERR_clear_error();
    file = open_input(msg, filename);
    if (!file)
        return nullptr;
    X509* cert = d2i_X509_bio(file.get(), nullptr);
    if (!cert)
        report(msg, "unable to load certificate from file: %s\n", filename);
    return cert;
}

} // namespace zub
