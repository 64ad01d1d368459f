#pragma once
// Owning pointers for the crypto library's objects, so every path frees what it made.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <openssl/safestack.h>
#include <openssl/x509.h>

#include <memory>

namespace zub {

template <auto Free>
struct ossl_deleter {
    template <typename T>
    void operator()(T* p) const noexcept { Free(p); }
};

template <typename T, auto Free>
using ossl_ptr = std::unique_ptr<T, ossl_deleter<Free>>;

// Texts and blocks from the crypto library's allocator.
struct ossl_free {
    void operator()(void* p) const noexcept { OPENSSL_free(p); }
};
using ossl_text_ptr = std::unique_ptr<char, ossl_free>;

// Lists of texts that belong to someone else: only the list itself is freed.
struct cstring_stack_free {
    void operator()(STACK_OF(OPENSSL_CSTRING)* list) const noexcept { sk_OPENSSL_CSTRING_free(list); }
};
using cstring_stack_ptr = std::unique_ptr<STACK_OF(OPENSSL_CSTRING), cstring_stack_free>;
using bio_ptr = ossl_ptr<BIO, BIO_free_all>;
using evp_pkey_ptr = ossl_ptr<EVP_PKEY, EVP_PKEY_free>;
using evp_pkey_ctx_ptr = ossl_ptr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using evp_cipher_ctx_ptr = ossl_ptr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using x509_ptr = ossl_ptr<X509, X509_free>;
using x509_req_ptr = ossl_ptr<X509_REQ, X509_REQ_free>;
using x509_name_ptr = ossl_ptr<X509_NAME, X509_NAME_free>;
using x509_name_entry_ptr = ossl_ptr<X509_NAME_ENTRY, X509_NAME_ENTRY_free>;

} // namespace zub
