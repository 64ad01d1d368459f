// Building a session context from a configuration: what is refused, what is only warned
// about, and the connection record's texts before its ends are there.
#include "tunnel/connection_data.h"

#include <gtest/gtest.h>

#include <ctime>

#include "platform/clock.h"

#include "tests/tunnel/tunnel_support.h"
#include "tunnel/pipe_record.h"
#include "tests/support/param_name.h"

namespace zub::test {
namespace {

constexpr const char* password = "ctxpw";

// A configuration in memory with the server identity and one session, and a handler whose
// reports are collected in a memory BIO.
class SessionContext : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shared_pki().ok);
    sink_ = BIO_new(BIO_s_mem());
    handler_.set_bio(sink_);
  }
  void TearDown() override {
    secconf_text_free(config_);
    handler_.set_bio(nullptr);
    BIO_free(sink_);
  }

  std::unique_ptr<connection_data> build(const session_def& def, int server_mode,
                                         const char* name = "tun",
                                         const char* used_password = password) {
    secconf_text_free(config_);
    config_ = secconf_text_new();
    const test_pki& pki = shared_pki();
    agent_identity identity{pki.server_cert, pki.server_key, pki.ca_cert};
    EXPECT_TRUE(fill_config(config_, password, identity, {def}));
    ehstub reporter(&handler_);
    return std::make_unique<connection_data>(&reporter, config_, name, used_password, "des3",
                                             server_mode);
  }

  std::string reports() {
    char* data = nullptr;
    long n = BIO_get_mem_data(sink_, &data);
    std::string text(data, static_cast<size_t>(n));
    BIO_reset(sink_);
    return text;
  }

  static session_def base() {
    session_def def;
    def.name = "tun";
    def.port = "0";
    def.serverport = "9";
    return def;
  }

  // A client-mode context of the base session with the session cache on.
  std::unique_ptr<connection_data> caching_client() {
    session_def def = base();
    def.cache = 1;
    auto context = build(def, 0);
    EXPECT_TRUE(context->is_valid());
    return context;
  }

  ehbio handler_;
  BIO* sink_ = nullptr;
  secconf_config* config_ = nullptr;
};

struct context_case {
  const char* name;
  std::function<void(session_def&)> change;
  int server_mode;
  const char* session_name;
  const char* password;
  bool valid;
  const char* reports;  // every report the construction made, in order
};

const char* const open_partner_list =
    "WAR session tun accepts any server certificate signed by its root certificate; add a "
    "partner entry for the server agent\n";
const char* const open_server_partner_list =
    "WAR session tun accepts any client certificate signed by its root certificate; add "
    "partner entries for the client agents\n";

const context_case context_cases[] = {
    {"plain server session", [](session_def& d) { d.partners = {{"/O=Zub Test/CN=client"}}; }, 1,
     "tun", password, true, ""},
    {"plain client session", [](session_def& d) { d.partners = {{"/O=Zub Test/CN=server"}}; }, 0,
     "tun", password, true, ""},
    {"client session without partners", [](session_def&) {}, 0, "tun", password, true,
     open_partner_list},
    {"server session without partners", [](session_def&) {}, 1, "tun", password, true,
     open_server_partner_list},
    {"empty session name", [](session_def&) {}, 1, "", password, false,
     "unspecified session name\n"},
    {"unknown session", [](session_def&) {}, 1, "other", password, false,
     "invalid session: required parameter is missing\n"},
    {"wrong password", [](session_def&) {}, 1, "tun", "wrong", false,
     "invalid session: user certificate does'nt match key\n"},
    // Without client authentication a server-mode agent has no subject to match: no
    // partners let in any client at all, partners let in none; each start says which.
    {"server session without client authentication or partners",
     [](session_def& d) { d.noclientauth = 1; }, 1, "tun", password, true,
     "WAR session tun lets in any client, with or without a certificate (client "
     "authentication is off and its partner list is empty)\n"},
    {"server session without client authentication but with partners",
     [](session_def& d) {
       d.noclientauth = 1;
       d.partners = {{"/O=Zub Test/CN=client"}};
     },
     1, "tun", password, true,
     "WAR session tun asks no client certificate (client authentication is off), so its "
     "partner list denies every client; remove the partner entries or turn client "
     "authentication on\n"},
    {"client without authentication needs no key",
     [](session_def& d) {
       d.noclientauth = 1;
       d.partners = {{"/O=Zub Test/CN=server"}};
     },
     0, "tun", "wrong", true, ""},
    {"unknown SSL method", [](session_def& d) { d.sslmode = 3; }, 1, "tun", password, false,
     "configuration file specifies unknown SSL method 3\n"},
    {"root certificate not stored", [](session_def& d) { d.root = "missingca"; }, 1, "tun",
     password, false,
     "invalid session: invalid root certificate\n"
     "the session's root certificate missingca is not in the configuration file\n"},
    {"key and certificate not stored",
     [](session_def& d) {
       d.key = "nokey";
       d.cert = "nocert";
     },
     1, "tun", password, false,
     "invalid session: invalid user certificate\n"
     "the session's key nokey is not in the configuration file\n"
     "the session's user certificate nocert is not in the configuration file\n"},
    // Every known mode means TLS 1.2 or later, and none of them is worth a word at each start.
    {"SSL mode 0", [](session_def& d) { d.sslmode = 0; }, 1, "tun", password, true,
     open_server_partner_list},
    {"SSL mode 2", [](session_def& d) { d.sslmode = 2; }, 0, "tun", password, true,
     "WAR session tun accepts any server certificate signed by its root certificate; add a "
     "partner entry for the server agent\n"},
    {"cipher list refused", [](session_def& d) { d.cipherlist = "NO-SUCH-CIPHER"; }, 1, "tun",
     password, false, "configuration file specifies an invalid cipher list: NO-SUCH-CIPHER\n"},
    {"ephemeral DH cipher list", [](session_def& d) { d.cipherlist = "EDH+aRSA"; }, 1, "tun",
     password, true, open_server_partner_list},
    {"cipher list with anonymous suites", [](session_def& d) { d.cipherlist = "aNULL:ALL"; }, 1,
     "tun", password, false,
     "configuration file specifies an invalid cipher list: aNULL:ALL\n"},
    {"cipher list with unencrypted suites", [](session_def& d) { d.cipherlist = "ALL:eNULL"; },
     0, "tun", password, false,
     "configuration file specifies an invalid cipher list: ALL:eNULL\n"},
    {"cipher list lowering the security level",
     [](session_def& d) { d.cipherlist = "DEFAULT:@SECLEVEL=1"; }, 1, "tun", password, false,
     "configuration file specifies an invalid cipher list: DEFAULT:@SECLEVEL=1\n"},
    {"cipher list keeping the security level",
     [](session_def& d) { d.cipherlist = "ECDHE+AESGCM:@SECLEVEL=2"; }, 1, "tun", password, true,
     open_server_partner_list},
    {"server session cache", [](session_def& d) { d.cache = 1; }, 1, "tun", password, true,
     open_server_partner_list},
};

class ContextTable : public SessionContext, public testing::WithParamInterface<context_case> {};

TEST_P(ContextTable, BuildsOrRefuses) {
  const context_case& c = GetParam();
  session_def def = base();
  c.change(def);
  auto context = build(def, c.server_mode, c.session_name, c.password);
  EXPECT_EQ(context->is_valid() != 0, c.valid);
  std::string text = reports();
  // The crypto library's queue lines come first when a report follows a library failure;
  // the system's own messages are the lines without the thread-id prefix.
  std::string own;
  for (const std::string& line : lines_of(text))
    if (line.find(":error:") == std::string::npos) own += line + "\n";
  EXPECT_EQ(own, c.reports);
  if (c.valid) {
    SSL* ssl = context->new_ssl();
    EXPECT_NE(ssl, nullptr);
    SSL_free(ssl);
  } else {
    EXPECT_EQ(context->new_ssl(), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ContextTable, testing::ValuesIn(context_cases),
                         test::param_name());

TEST_F(SessionContext, ClientWithoutAuthenticationLoadsNoCertificate) {
  session_def def = base();
  def.noclientauth = 1;
  auto context = build(def, 0);
  ASSERT_TRUE(context->is_valid());
  EXPECT_EQ(SSL_CTX_get0_certificate(context->ssl_context()), nullptr);
  EXPECT_EQ(SSL_CTX_get_verify_mode(context->ssl_context()),
            SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
  auto server = build(def, 1);
  ASSERT_TRUE(server->is_valid());
  EXPECT_NE(SSL_CTX_get0_certificate(server->ssl_context()), nullptr);
  EXPECT_EQ(SSL_CTX_get_verify_mode(server->ssl_context()), SSL_VERIFY_NONE);
  EXPECT_EQ(SSL_CTX_get_min_proto_version(server->ssl_context()), TLS1_2_VERSION);
}

// Without a cipher list both modes offer TLS 1.2 suites with forward-secret key exchange and
// authenticated encryption only (TLS 1.3 suites are all of that kind).
TEST_F(SessionContext, DefaultCipherListIsForwardSecretAeadOnly) {
  for (int server_mode : {1, 0}) {
    auto context = build(base(), server_mode);
    ASSERT_TRUE(context->is_valid());
    STACK_OF(SSL_CIPHER)* enabled = SSL_CTX_get_ciphers(context->ssl_context());
    int tls12 = 0;
    for (int i = 0; i < sk_SSL_CIPHER_num(enabled); ++i) {
      const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(enabled, i);
      const std::string name = SSL_CIPHER_get_name(cipher);
      EXPECT_TRUE(SSL_CIPHER_is_aead(cipher)) << name;
      if (SSL_CIPHER_get_kx_nid(cipher) == NID_kx_any) continue;  // TLS 1.3
      ++tls12;
      EXPECT_EQ(SSL_CIPHER_get_kx_nid(cipher), NID_kx_ecdhe) << name;
    }
    EXPECT_GT(tls12, 0);
  }
}

// A cached session of the client context with a given creation time and lifetime.
SSL_SESSION* cache_session(SSL_CTX* ctx, unsigned char id, long created, long lifetime,
                           int version = TLS1_2_VERSION) {
  SSL_SESSION* session = SSL_SESSION_new();
  SSL_SESSION_set1_id(session, &id, 1);
  SSL_SESSION_set_protocol_version(session, version);
  SSL_SESSION_set_time(session, created);
  SSL_SESSION_set_timeout(session, lifetime);
  EXPECT_EQ(SSL_CTX_add_session(ctx, session), 1);
  SSL_SESSION_free(session);  // the cache holds its own reference
  return session;
}

TEST_F(SessionContext, ClientOffersTheNewestUnexpiredCachedSession) {
  auto context = caching_client();
  ASSERT_TRUE(context->is_valid());
  SSL_CTX* ctx = context->ssl_context();
  long now = static_cast<long>(::time(nullptr));

  SSL* ssl = context->new_ssl();
  EXPECT_EQ(SSL_get_session(ssl), nullptr) << "nothing cached yet";
  SSL_free(ssl);

  cache_session(ctx, 1, now - 7200, 3600);  // expired an hour ago
  ssl = context->new_ssl();
  EXPECT_EQ(SSL_get_session(ssl), nullptr) << "only an expired session";
  SSL_free(ssl);

  SSL_SESSION* older = cache_session(ctx, 2, now - 600, 3600);
  SSL_SESSION* newer = cache_session(ctx, 3, now - 60, 3600);
  cache_session(ctx, 4, now - 30, 10);  // newest, but expired
  ssl = context->new_ssl();
  EXPECT_EQ(SSL_get_session(ssl), newer);
  EXPECT_NE(SSL_get_session(ssl), older);
  SSL_free(ssl);

  // A server context never picks a session itself.
  session_def def = base();
  def.cache = 1;
  auto server = build(def, 1);
  ASSERT_TRUE(server->is_valid());
  cache_session(server->ssl_context(), 5, now - 60, 3600);
  ssl = server->new_ssl();
  EXPECT_EQ(SSL_get_session(ssl), nullptr);
  SSL_free(ssl);
}

// Connections opened together must not all offer the same TLS 1.3 ticket (a server takes each
// ticket once, so all but one would fall back to a full handshake): each new connection takes
// its own session out of the cache, newest first, and what it offers can still be resumed. A
// TLS 1.2 session stays cached for the next connection.
TEST_F(SessionContext, ClientTakesEachTls13SessionOnce) {
  auto context = caching_client();
  ASSERT_TRUE(context->is_valid());
  SSL_CTX* ctx = context->ssl_context();
  long now = static_cast<long>(::time(nullptr));
  cache_session(ctx, 1, now - 600, 3600, TLS1_3_VERSION);
  cache_session(ctx, 2, now - 60, 3600, TLS1_3_VERSION);

  SSL* first = context->new_ssl();
  SSL* second = context->new_ssl();
  SSL* third = context->new_ssl();
  ASSERT_NE(SSL_get_session(first), nullptr);
  ASSERT_NE(SSL_get_session(second), nullptr);
  EXPECT_EQ(SSL_SESSION_get_id(SSL_get_session(first), nullptr)[0], 2) << "newest first";
  EXPECT_EQ(SSL_SESSION_get_id(SSL_get_session(second), nullptr)[0], 1);
  EXPECT_EQ(SSL_get_session(third), nullptr) << "every ticket taken";
  EXPECT_TRUE(SSL_SESSION_is_resumable(SSL_get_session(first)));
  EXPECT_EQ(SSL_CTX_sess_number(ctx), 0);
  for (SSL* ssl : {first, second, third}) SSL_free(ssl);

  cache_session(ctx, 3, now - 60, 3600, TLS1_2_VERSION);
  SSL* again = context->new_ssl();
  EXPECT_NE(SSL_get_session(again), nullptr);
  EXPECT_EQ(SSL_CTX_sess_number(ctx), 1) << "a TLS 1.2 session stays";
  SSL_free(again);
}

// Server certificates signed by the test CA that expire two minutes and an hour from now.
struct expiring_certificates {
  std::string short_cert, short_key, long_cert, long_key;
  std::time_t made = 0;
  bool ok = false;
};

const expiring_certificates& expiring() {
  static temp_dir dir;
  static expiring_certificates made = [] {
    expiring_certificates e;
    const test_pki& pki = shared_pki();
    std::filesystem::copy_file(pki.ca_cert, dir.file("ca.pem"));
    std::filesystem::copy_file(pki.ca_key, dir.file("ca.key"));
    e.made = std::time(nullptr);
    e.ok = make_short_lived_leaf(dir.path(), "ca", "short", test_pki::server_subject, 120) &&
           make_short_lived_leaf(dir.path(), "ca", "long", test_pki::server_subject, 3600);
    e.short_cert = dir.file("short.pem");
    e.short_key = dir.file("short.key");
    e.long_cert = dir.file("long.pem");
    e.long_key = dir.file("long.key");
    return e;
  }();
  return made;
}

// Runs a handshake between two SSL objects over a memory pair, then lets the client take the
// tickets a TLS 1.3 server sends after it. True when both ends finished.
bool handshake_in_memory(SSL* client, SSL* server) {
  BIO* client_side = nullptr;
  BIO* server_side = nullptr;
  if (BIO_new_bio_pair(&client_side, 0, &server_side, 0) != 1) return false;
  SSL_set_bio(client, client_side, client_side);
  SSL_set_bio(server, server_side, server_side);
  SSL_set_connect_state(client);
  SSL_set_accept_state(server);
  bool client_done = false, server_done = false;
  for (int step = 0; step < 50 && !(client_done && server_done); ++step) {
    client_done = client_done || SSL_do_handshake(client) == 1;
    server_done = server_done || SSL_do_handshake(server) == 1;
  }
  char byte;
  SSL_read(client, &byte, 1);  // takes the tickets; nothing else is there to read
  return client_done && server_done;
}

void fix_clock_at(std::time_t when) {
  std::tm split{};
  gmtime_r(&when, &split);
  clock_fix_time({split.tm_year + 1900, split.tm_mon + 1, split.tm_mday, split.tm_hour,
                  split.tm_min, split.tm_sec, 0});
}

struct lifetime_case {
  const char* name;
  int version;
  bool short_lived_certificate;  // else an hour
  long later;                    // seconds after the handshake the next connection is made
  bool offered;
};

const lifetime_case lifetime_cases[] = {
    {"TLS 1.2 within both limits", TLS1_2_VERSION, true, 60, true},
    {"TLS 1.2 after the certificate expired", TLS1_2_VERSION, true, 180, false},
    {"TLS 1.2 after ten minutes", TLS1_2_VERSION, false, 700, false},
    {"TLS 1.3 within both limits", TLS1_3_VERSION, true, 60, true},
    {"TLS 1.3 after the certificate expired", TLS1_3_VERSION, true, 180, false},
    {"TLS 1.3 after ten minutes", TLS1_3_VERSION, false, 700, false},
};

class SessionLifetime : public SessionContext,
                        public testing::WithParamInterface<lifetime_case> {};

// A client-mode agent offers a cached session for at most ten minutes, even when the server
// hints at a longer ticket lifetime, and never once the server's certificate has expired.
TEST_P(SessionLifetime, ClientOffersASessionOnlyWhileItAndItsCertificateLast) {
  const lifetime_case& c = GetParam();
  const expiring_certificates& certs = expiring();
  ASSERT_TRUE(certs.ok);
  auto context = caching_client();
  ASSERT_TRUE(context->is_valid());
  EXPECT_EQ(SSL_CTX_get_timeout(context->ssl_context()), 600);

  SSL_CTX* server_ctx = SSL_CTX_new(TLS_server_method());
  ASSERT_NE(server_ctx, nullptr);
  SSL_CTX_set_timeout(server_ctx, 7200);  // the ticket lifetime a TLS 1.3 server hints at
  SSL_CTX_set_num_tickets(server_ctx, 1);
  SSL_CTX_set_min_proto_version(server_ctx, c.version);
  SSL_CTX_set_max_proto_version(server_ctx, c.version);
  const std::string& cert = c.short_lived_certificate ? certs.short_cert : certs.long_cert;
  const std::string& key = c.short_lived_certificate ? certs.short_key : certs.long_key;
  ASSERT_EQ(SSL_CTX_use_certificate_file(server_ctx, cert.c_str(), SSL_FILETYPE_PEM), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey_file(server_ctx, key.c_str(), SSL_FILETYPE_PEM), 1);
  SSL* client = context->new_ssl();
  SSL* server = SSL_new(server_ctx);
  EXPECT_TRUE(handshake_in_memory(client, server)) << reports();
  EXPECT_EQ(SSL_version(client), c.version);
  EXPECT_EQ(SSL_CTX_sess_number(context->ssl_context()), 1);
  const std::time_t done = std::time(nullptr);
  SSL_shutdown(client);  // a connection freed without it takes its session out of the cache
  SSL_free(client);
  SSL_free(server);
  SSL_CTX_free(server_ctx);

  fix_clock_at(done + c.later);
  SSL* next = context->new_ssl();
  clock_use_system();
  EXPECT_EQ(SSL_get_session(next) != nullptr, c.offered);
  SSL_free(next);
}

INSTANTIATE_TEST_SUITE_P(Table, SessionLifetime, testing::ValuesIn(lifetime_cases),
                         test::param_name());

TEST_F(SessionContext, ServerCacheKeepsSessionsTenMinutes) {
  session_def def = base();
  def.cache = 1;
  auto context = build(def, 1);
  ASSERT_TRUE(context->is_valid());
  EXPECT_EQ(SSL_CTX_get_timeout(context->ssl_context()), 600);
}

TEST_F(SessionContext, RecordsWithoutEndsShowNotAvailableAndIdsGrow) {
  auto context = build(base(), 1);
  ASSERT_TRUE(context->is_valid());
  reports();  // the start's own warning is not what this test reads
  auto first = std::make_unique<pipe_record>(pipe_record::server_direction, context.get());
  auto second = std::make_unique<pipe_record>(pipe_record::client_direction, context.get());
  EXPECT_EQ(second->id(), first->id() + 1);
  EXPECT_EQ(context->live_records().count(), 2);
  EXPECT_EQ(context->find_record(second->id()), second.get());
  for (const std::string& text :
       {first->type_text(), first->client_text(), first->server_text(), first->cipher_text(),
        first->dname_text(), first->seconds_text(), first->bytes_in_text(),
        first->bytes_out_text()})
    EXPECT_EQ(text, "N/A");
  connection_data::log_event(context.get(), connection_data::event_connect, first->id());
  connection_data::log_event(context.get(), connection_data::event_disconnect, second->id());
  connection_data::log_event(context.get(), connection_data::event_disconnect, 12345678);
  EXPECT_EQ(reports(),
            "INF CONNECT session: tun, client: N/A, server: N/A, type: N/A. dname: N/A, "
            "cipher: N/A\n"
            "INF DISCONNECT session: tun, client: N/A, server: N/A, type: N/A. dname: N/A, "
            "cipher: N/A. seconds: N/A, bytes in: N/A, bytes out: N/A\n");
  second.reset();
  EXPECT_EQ(context->live_records().count(), 1);
  EXPECT_EQ(context->find_record(first->id() + 1), nullptr);
}

}  // namespace
}  // namespace zub::test
