/*
 * Checks the Diffie-Hellman parameters that secconf_dh_params returns, first on their own and then
 * in use. One test reads group, size and generator back through OpenSSL; the other gives the
 * parameters to a TLS server and lets it shake hands with a client in memory. The caller owns what
 * the function returns: the first test frees it, the second passes it on to the server's context.
 */
#include "secconf/secconf_keys.h"

#include "secconf/ossl_ptr.h"
#include "test_certs.h"

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <string>

namespace zub {
namespace {

using ssl_ctx_ptr = ossl_ptr<SSL_CTX, SSL_CTX_free>;
using ssl_ptr = ossl_ptr<SSL, SSL_free>;

TEST(DhParams, AreTheNamedFfdhe2048Group)
{
    evp_pkey_ptr dh(secconf_dh_params());
    ASSERT_TRUE(dh);
    EXPECT_EQ(EVP_PKEY_get_base_id(dh.get()), EVP_PKEY_DH);
    EXPECT_EQ(EVP_PKEY_get_bits(dh.get()), 2048);
    char group[64] = {};
    ASSERT_EQ(EVP_PKEY_get_utf8_string_param(dh.get(), OSSL_PKEY_PARAM_GROUP_NAME, group,
                                             sizeof group, nullptr), 1);
    EXPECT_STREQ(group, "ffdhe2048");
    // Must start as null: OpenSSL then allocates the number, and the test has to free it.
    BIGNUM* generator = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(dh.get(), OSSL_PKEY_PARAM_FFC_G, &generator), 1);
    EXPECT_TRUE(BN_is_word(generator, 2));
    BN_free(generator);
}

// A server whose only key exchange is ephemeral Diffie-Hellman completes a handshake with
// these parameters, and the client sees a 2048-bit group.
TEST(DhParams, ServeAnEdhHandshake)
{
    evp_pkey_ptr key = test::make_rsa_key();
    x509_ptr cert = test::make_self_signed(key.get(), "dh server");

    ssl_ctx_ptr server_ctx(SSL_CTX_new(TLS_server_method()));
    ssl_ctx_ptr client_ctx(SSL_CTX_new(TLS_client_method()));
    ASSERT_TRUE(server_ctx && client_ctx);
    // TLS 1.3 is kept out because this cipher list does not govern its suites; below it, EDH
    // leaves no other key exchange to fall back on.
    for (SSL_CTX* ctx : {server_ctx.get(), client_ctx.get()}) {
        ASSERT_EQ(SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION), 1);
        ASSERT_EQ(SSL_CTX_set_cipher_list(ctx, "EDH"), 1);
    }
    ASSERT_EQ(SSL_CTX_use_certificate(server_ctx.get(), cert.get()), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey(server_ctx.get(), key.get()), 1);
    // A plain pointer, because the set0 call takes ownership when it succeeds; an owning one would
    // free the parameters a second time.
    EVP_PKEY* dh = secconf_dh_params();
    ASSERT_TRUE(dh);
    ASSERT_EQ(SSL_CTX_set0_tmp_dh_pkey(server_ctx.get(), dh), 1);

    ssl_ptr server(SSL_new(server_ctx.get()));
    ssl_ptr client(SSL_new(client_ctx.get()));
    BIO* client_end = nullptr;
    BIO* server_end = nullptr;
    ASSERT_EQ(BIO_new_bio_pair(&client_end, 0, &server_end, 0), 1);
    // Each SSL takes over its end of the pair, for both reading and writing, and frees it.
    SSL_set_bio(client.get(), client_end, client_end);
    SSL_set_bio(server.get(), server_end, server_end);
    SSL_set_connect_state(client.get());
    SSL_set_accept_state(server.get());

    bool client_done = false;
    bool server_done = false;
    // The two sides take turns in one thread, and wanting to read means that the other side must
    // act next. The bound ends a handshake that makes no progress.
    for (int round = 0; round < 50 && !(client_done && server_done); ++round) {
        if (!client_done) {
            const int r = SSL_do_handshake(client.get());
            client_done = r == 1;
            if (r <= 0) {
                ASSERT_EQ(SSL_get_error(client.get(), r), SSL_ERROR_WANT_READ);
            }
        }
        if (!server_done) {
            const int r = SSL_do_handshake(server.get());
            server_done = r == 1;
            if (r <= 0) {
                ASSERT_EQ(SSL_get_error(server.get(), r), SSL_ERROR_WANT_READ);
            }
        }
    }
    ASSERT_TRUE(client_done && server_done);
    const SSL_CIPHER* cipher = SSL_get_current_cipher(client.get());
    ASSERT_TRUE(cipher);
    EXPECT_EQ(SSL_CIPHER_get_kx_nid(cipher), NID_kx_dhe) << SSL_CIPHER_get_name(cipher);
    EVP_PKEY* peer_dh = nullptr;
    ASSERT_EQ(SSL_get_peer_tmp_key(client.get(), &peer_dh), 1);
    EXPECT_EQ(EVP_PKEY_get_bits(peer_dh), 2048);
    EVP_PKEY_free(peer_dh);
}

} // namespace
} // namespace zub
