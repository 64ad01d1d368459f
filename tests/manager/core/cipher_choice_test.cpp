// The cipher picker's list and its reading and writing of cipher-list texts. Every suite it
// offers is proven usable: a TLS 1.2 handshake with an RSA certificate agrees on it.

#include "manager/core/cipher_choice.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "tests/support/pki.h"
#include "tests/support/temp_dir.h"

namespace zub {
namespace {

TEST(cipher_choice, offers_tls12_suites_for_rsa_keys) {
  const auto& rows = picker_ciphers();
  ASSERT_GE(rows.size(), 4u);
  bool has_ecdhe_gcm = false;
  bool has_dhe_gcm = false;
  for (const cipher_row& row : rows) {
    EXPECT_EQ(row.name.find("ECDSA"), std::string::npos) << row.name;
    EXPECT_EQ(row.name.find("PSK"), std::string::npos) << row.name;
    EXPECT_EQ(row.tag.front(), ' ');
    if (row.name == "ECDHE-RSA-AES256-GCM-SHA384") has_ecdhe_gcm = true;
    if (row.name == "DHE-RSA-AES256-GCM-SHA384") has_dhe_gcm = true;
  }
  EXPECT_TRUE(has_ecdhe_gcm);
  EXPECT_TRUE(has_dhe_gcm);
}

TEST(cipher_choice, reads_pieces_and_writes_table_order_then_kept_text) {
  const std::vector<cipher_row> rows = {{"A-ONE", ""}, {"B-TWO", ""}, {"C-THREE", ""}};
  cipher_selection s = read_cipher_text(" C-THREE : : A-ONE ", rows);
  EXPECT_EQ(s.selected, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(write_cipher_text(s, rows), "A-ONE:C-THREE");
  // Pieces that name no row (cipher strings, unknown or old suites) are kept as written.
  s = read_cipher_text("HIGH:!aNULL:b-two:B-TWO:RC4-MD5", rows);
  EXPECT_EQ(s.selected, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(s.kept, (std::vector<std::string>{"HIGH", "!aNULL", "b-two", "RC4-MD5"}));
  EXPECT_EQ(write_cipher_text(s, rows), "B-TWO:HIGH:!aNULL:b-two:RC4-MD5");
  EXPECT_EQ(write_cipher_text(read_cipher_text("", rows), rows), "");
  EXPECT_EQ(write_cipher_text(read_cipher_text(" : ::", rows), rows), "");
}

struct ctx_free {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct ssl_free {
  void operator()(SSL* s) const { SSL_free(s); }
};
using ctx_ptr = std::unique_ptr<SSL_CTX, ctx_free>;
using ssl_ptr = std::unique_ptr<SSL, ssl_free>;

ctx_ptr tls12_context(const SSL_METHOD* method, const std::string& suite) {
  ctx_ptr ctx(SSL_CTX_new(method));
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION);
  EXPECT_EQ(SSL_CTX_set_cipher_list(ctx.get(), suite.c_str()), 1) << suite;
  return ctx;
}

// Runs client and server against each other through a pair of memory BIOs.
std::string negotiated_suite(SSL_CTX* server_ctx, SSL_CTX* client_ctx) {
  ssl_ptr server(SSL_new(server_ctx)), client(SSL_new(client_ctx));
  BIO *client_end = nullptr, *server_end = nullptr;
  BIO_new_bio_pair(&client_end, 0, &server_end, 0);
  SSL_set_bio(client.get(), client_end, client_end);
  SSL_set_bio(server.get(), server_end, server_end);
  SSL_set_connect_state(client.get());
  SSL_set_accept_state(server.get());
  for (int round = 0; round < 20; ++round) {
    const int c = SSL_do_handshake(client.get());
    const int s = SSL_do_handshake(server.get());
    if (c == 1 && s == 1) return SSL_CIPHER_get_name(SSL_get_current_cipher(client.get()));
  }
  ERR_clear_error();
  return "";
}

TEST(cipher_choice, every_offered_suite_is_agreed_in_a_tls12_handshake) {
  test::temp_dir dir("zub-ciphers");
  ASSERT_TRUE(test::make_ca(dir.path(), "ca", "/CN=Cipher Test CA"));
  ASSERT_TRUE(test::make_leaf(dir.path(), "ca", "server", "/CN=server"));
  for (const cipher_row& row : picker_ciphers()) {
    ctx_ptr server_ctx = tls12_context(TLS_server_method(), row.name);
    ASSERT_EQ(SSL_CTX_use_certificate_file(server_ctx.get(), dir.file("server.pem").c_str(),
                                           SSL_FILETYPE_PEM), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(server_ctx.get(), dir.file("server.key").c_str(),
                                          SSL_FILETYPE_PEM), 1);
    // A server-mode agent installs a Diffie-Hellman group for lists naming DHE; the
    // library's built-in choice stands in for the configuration's group here.
    SSL_CTX_set_dh_auto(server_ctx.get(), 1);
    ctx_ptr client_ctx = tls12_context(TLS_client_method(), row.name);
    EXPECT_EQ(negotiated_suite(server_ctx.get(), client_ctx.get()), row.name);
  }
}

}  // namespace
}  // namespace zub
