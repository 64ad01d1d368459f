#include "tunnel/connection_data.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

#include "iolib/progclock.h"
#include "secconf/secconf_keys.h"
#include "secconf/secconf_values.h"
#include "tunnel/accept_pause.h"
#include "tunnel/pipe_record.h"

namespace zub {

namespace {

// How many sessions a context keeps for resumption.
constexpr long client_cached_sessions = 64;
constexpr long server_cached_sessions = 256;

// The longest a cached session may be resumed. A resumption skips the certificate checks, so
// what it trusts must be recent.
constexpr long longest_session_lifetime = 600;

// A resumption skips the certificate checks, so a new session lives at most the longest
// lifetime (also when the peer hinted a longer one) and never beyond its peer's certificate;
// a session whose certificate has already expired leaves the cache at once. The library's
// cache lookups then refuse it like any expired session.
int limit_session_lifetime(SSL* ssl, SSL_SESSION* session) {
  long limit = longest_session_lifetime;
  if (X509* peer = SSL_SESSION_get0_peer(session)) {
    std::tm end{};
    long remaining = 0;
    if (ASN1_TIME_to_tm(X509_get0_notAfter(peer), &end) == 1)
      remaining =
          static_cast<long>(timegm(&end)) - static_cast<long>(SSL_SESSION_get_time(session));
    limit = std::min(limit, remaining);
  }
  if (limit <= 0)
    SSL_CTX_remove_session(SSL_get_SSL_CTX(ssl), session);
  else if (limit < static_cast<long>(SSL_SESSION_get_timeout(session)))
    SSL_SESSION_set_timeout(session, limit);
  return 0;  // the cache keeps its own reference
}

// True when a cipher list names finite-field ephemeral Diffie-Hellman, which needs the
// group installed before it can be agreed. The library takes two spellings of it: "EDH" (as
// in "EDH+aRSA") and "DHE", the one its suite names use ("DHE-RSA-AES256-GCM-SHA384",
// "kDHE"). "DHE" inside "ECDHE" is the elliptic-curve exchange, which needs no group.
// Letter case counts, as it does for the library.
bool names_ephemeral_dh(std::string_view list) {
  if (list.find("EDH") != std::string_view::npos) return true;
  for (std::size_t at = list.find("DHE"); at != std::string_view::npos;
       at = list.find("DHE", at + 1)) {
    if (at < 2 || list.substr(at - 2, 2) != "EC") return true;
  }
  return false;
}

}  // namespace

int handshake_deadline(int accept_timeout) {
  // A peer that never finishes the handshake must not hold its descriptors for ever.
  constexpr int default_deadline = 60;
  return accept_timeout > 0 ? accept_timeout : default_deadline;
}

int connection_data::handshake_seconds() const {
  return handshake_deadline(record_ ? record_->accept_timeout : 0);
}

connection_data::connection_data(const ehstub* creator, secconf_config* config,
                                 const char* session_name, const char* password,
                                 const char* key_cipher, int server_mode)
    : ehstub(creator),
      config_(config),
      session_name_(session_name ? session_name : ""),
      server_mode_(server_mode) {
  if (!build(password, key_cipher)) invalidate();
}

connection_data::~connection_data() {
  // Records normally leave with the first of their ends; any left over are the context's.
  while (live_records_.count() > 0) delete live_records_.partner(0);
}

bool connection_data::build(const char* password, const char* key_cipher) {
  if (session_name_.empty()) {
    ehreport(this, "unspecified session name\n");
    return false;
  }
  if (!(check_session(password, key_cipher) && read_session() && create_context() &&
        (install_dh_parameters(), ERR_clear_error(), set_cache_mode(), true) &&
        use_user_certificate_and_key(password, key_cipher) &&
        (set_peer_verification(), true) && add_root_and_cipher_list()))
    return false;
  warn_of_open_partner_list();
  return true;
}

// An agent without partners trusts every certificate its root has signed: a client-mode
// agent takes any such certificate as the server agent (another client agent's included), a
// server-mode agent lets in every client agent the root has vouched for, and one that asks no
// client certificate lets in every client at all. Stored sessions rely on that, so it stays,
// but every start says so. A server-mode agent that asks no client certificate has no subject
// to match partner entries against, so its partner list denies every client: that too is said.
void connection_data::warn_of_open_partner_list() {
  const bool no_client_certificate = server_mode_ && record_->noclientauth;
  if (!partners_.empty()) {
    if (no_client_certificate)
      ehreport(this,
               "WAR session %s asks no client certificate (client authentication is off), so "
               "its partner list denies every client; remove the partner entries or turn "
               "client authentication on\n",
               session_name_.c_str());
    return;
  }
  if (no_client_certificate)
    ehreport(this,
             "WAR session %s lets in any client, with or without a certificate (client "
             "authentication is off and its partner list is empty)\n",
             session_name_.c_str());
  else if (server_mode_)
    ehreport(this,
             "WAR session %s accepts any client certificate signed by its root certificate; "
             "add partner entries for the client agents\n",
             session_name_.c_str());
  else
    ehreport(this,
             "WAR session %s accepts any server certificate signed by its root certificate; "
             "add a partner entry for the server agent\n",
             session_name_.c_str());
}

bool connection_data::check_session(const char* password, const char* key_cipher) {
  int code = secconf_check_session(config_, session_name_.c_str(), password, key_cipher,
                                   server_mode_);
  if (code == session_ok) return true;
  if (code >= session_bad_root && code <= session_cert_expired)
    ehreport(this, "invalid session: %s\n", secconf_check_text(code));
  else
    ehreport(this, "invalid session or unable to access session data\n");
  report_missing_objects();
  return false;
}

// A session may name a key, certificate or root certificate that was never inserted; the
// administrator needs its name, not only the check's verdict.
void connection_data::report_missing_objects() {
  session_record_ptr record(secconf_get_session(config_, session_name_.c_str()));
  if (!record) return;
  const struct {
    const char* what;
    const char* section;
    const char* name;
  } refs[] = {{"key", secconf_keys_section, record->key},
              {"user certificate", secconf_certs_section, record->cert},
              {"root certificate", secconf_roots_section, record->root}};
  for (const auto& r : refs) {
    if (r.name && !secconf_section_holds(config_, r.section, r.name))
      ehreport(this, "the session's %s %s is not in the configuration file\n", r.what, r.name);
  }
}

bool connection_data::read_session() {
  record_.reset(secconf_get_session(config_, session_name_.c_str()));
  if (!record_) {
    ehreport(this, "unable to access session data\n");
    return false;
  }
  STACK_OF(OPENSSL_CSTRING)* entries = secconf_get_partners(config_, session_name_.c_str());
  for (int i = 0; entries && i < sk_OPENSSL_CSTRING_num(entries); ++i) {
    const char* entry = sk_OPENSSL_CSTRING_value(entries, i);
    if (entry) partners_.emplace_back(entry);
  }
  sk_OPENSSL_CSTRING_free(entries);
  return true;
}

bool connection_data::create_context() {
  int sslmode = record_->sslmode;
  if (!secconf_sslmode_known(sslmode)) {
    ehreport(this, "configuration file specifies unknown SSL method %d\n", sslmode);
    return false;
  }
  ssl_ctx_.reset(SSL_CTX_new(TLS_method()));
  if (!ssl_ctx_ || !SSL_CTX_set_min_proto_version(ssl_ctx_.get(), TLS1_2_VERSION)) {
    ehreport(this, "unable to create SSL context\n");
    return false;
  }
  // The ends hand OpenSSL their growing output buffers: a write retried after a would-block
  // may come from a moved buffer, and a record written counts as progress.
  SSL_CTX_set_mode(ssl_ctx_.get(),
                   SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return true;
}

void connection_data::install_dh_parameters() {
  const char* ciphers = record_->cipherlist;
  if (!server_mode_ || !ciphers || !names_ephemeral_dh(ciphers)) return;
  EVP_PKEY* dh = secconf_dh_params(config_);
  if (dh && SSL_CTX_set0_tmp_dh_pkey(ssl_ctx_.get(), dh)) return;
  EVP_PKEY_free(dh);
  ehreport(this, "WAR unable to retrieve DH parameters from configuration file\n");
  ehreport(this, "WAR Ephemeral Diffie-Hellman is disabled\n");
}

void connection_data::set_cache_mode() {
  SSL_CTX* ctx = ssl_ctx_.get();
  if (record_->cache) {
    SSL_CTX_set_session_cache_mode(ctx, server_mode_ ? SSL_SESS_CACHE_SERVER
                                                     : SSL_SESS_CACHE_CLIENT);
    if (SSL_CTX_get_timeout(ctx) > longest_session_lifetime)
      SSL_CTX_set_timeout(ctx, longest_session_lifetime);
    SSL_CTX_sess_set_new_cb(ctx, limit_session_lifetime);
    if (server_mode_) {
      // Sessions stay in this context's cache and a resuming client names one by its id: a
      // self-contained ticket would be sealed and on every resumption opened and decoded
      // again, peer certificate and all. A client uses one ticket per connection.
      SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
      SSL_CTX_set_num_tickets(ctx, 1);
      // Each client resumes its newest sessions, so a few per client serve: a burst of
      // thousands of connections does not leave thousands of sessions behind.
      SSL_CTX_sess_set_cache_size(ctx, server_cached_sessions);
    } else {
      // A client offers only its newest session, and finding it walks the whole cache on
      // every new connection: the cache keeps the newest few.
      SSL_CTX_sess_set_cache_size(ctx, client_cached_sessions);
    }
    // A server that verifies its peers resumes only sessions of its own context.
    SSL_CTX_set_session_id_context(
        ctx, reinterpret_cast<const unsigned char*>(session_name_.data()),
        static_cast<unsigned int>(
            std::min<size_t>(session_name_.size(), SSL_MAX_SID_CTX_LENGTH)));
    return;
  }
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  // Without a cache no session is resumed, also not through tickets.
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  SSL_CTX_set_num_tickets(ctx, 0);
}

bool connection_data::use_user_certificate_and_key(const char* password,
                                                   const char* key_cipher) {
  if (!server_mode_ && record_->noclientauth) return true;
  user_cert_.reset(secconf_get_cert(config_, record_->cert));
  if (!user_cert_ || SSL_CTX_use_certificate(ssl_ctx_.get(), user_cert_.get()) != 1) {
    ehreport(this, "unable to set user certificate\n");
    return false;
  }
  const char* key_text = secconf_get_key_text(config_, record_->key);
  if (key_text) user_key_.reset(secconf_decrypt_key(key_text, password, key_cipher));
  if (!user_key_ || SSL_CTX_use_PrivateKey(ssl_ctx_.get(), user_key_.get()) != 1) {
    ehreport(this, "unable to set user key\n");
    return false;
  }
  if (SSL_CTX_check_private_key(ssl_ctx_.get()) != 1) {
    ehreport(this, "unable to verify user cert with user key\n");
    return false;
  }
  return true;
}

void connection_data::set_peer_verification() {
  int mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  if (server_mode_ && record_->noclientauth) mode = SSL_VERIFY_NONE;
  SSL_CTX_set_verify(ssl_ctx_.get(), mode, nullptr);
}

bool connection_data::add_root_and_cipher_list() {
  root_.reset(secconf_get_root(config_, record_->root));
  if (!root_ || X509_STORE_add_cert(SSL_CTX_get_cert_store(ssl_ctx_.get()), root_.get()) != 1) {
    ehreport(this, "unable to set root certificate\n");
    return false;
  }
  return set_cipher_list();
}

bool connection_data::set_cipher_list() {
  const char* ciphers = record_->cipherlist;
  if (secconf_set_cipher_list(ssl_ctx_.get(), ciphers)) return true;
  if (!ciphers || !*ciphers)
    ehreport(this, "unable to create SSL context\n");
  else
    ehreport(this, "configuration file specifies an invalid cipher list: %s\n", ciphers);
  return false;
}

SSL* connection_data::new_ssl() {
  if (!ssl_ctx_ || !is_valid()) return nullptr;
  SSL* ssl = SSL_new(ssl_ctx_.get());
  if (!ssl) return nullptr;
  if (!server_mode_ && record_ && record_->cache) {
    if (SSL_SESSION* cached = newest_cached_session()) offer_session(ssl, cached);
  }
  return ssl;
}

// A TLS 1.3 ticket is good for one connection: the session leaves the cache, so that
// connections opened at the same time each take their own, and the handshake brings a fresh
// one. A session taken out of the cache can no longer be resumed, hence the copy.
void connection_data::offer_session(SSL* ssl, SSL_SESSION* cached) {
  if (SSL_SESSION_get_protocol_version(cached) != TLS1_3_VERSION) {
    SSL_set_session(ssl, cached);
    return;
  }
  SSL_SESSION* copy = SSL_SESSION_dup(cached);
  SSL_set_session(ssl, copy ? copy : cached);
  SSL_SESSION_free(copy);
  if (copy) SSL_CTX_remove_session(ssl_ctx_.get(), cached);
}

namespace {

struct session_pick {
  long now;
  SSL_SESSION* best;
};

void consider_session(void* item, void* arg) {
  auto* session = static_cast<SSL_SESSION*>(item);
  auto* pick = static_cast<session_pick*>(arg);
  long created = static_cast<long>(SSL_SESSION_get_time(session));
  if (created + static_cast<long>(SSL_SESSION_get_timeout(session)) <= pick->now) return;
  if (!pick->best || created > static_cast<long>(SSL_SESSION_get_time(pick->best)))
    pick->best = session;
}

}  // namespace

// The unexpired cached session created last (the first one met on a tie), or null.
SSL_SESSION* connection_data::newest_cached_session() {
  auto* cache = reinterpret_cast<OPENSSL_LHASH*>(SSL_CTX_sessions(ssl_ctx_.get()));
  if (!cache) return nullptr;
  session_pick pick{static_cast<long>(zub::time(nullptr)), nullptr};
  OPENSSL_LH_doall_arg(cache, consider_session, &pick);
  return pick.best;
}

// Records join the list as they are made, with rising ids, so the list is in id order and a
// look-up halves it; the walk is left for ids that wrapped around.
pipe_record* connection_data::find_record(int record_id) {
  int low = 0, high = live_records_.count();
  while (low < high) {
    const int middle = low + (high - low) / 2;
    pipe_record* record = live_records_.partner(middle);
    if (!record) break;
    if (record->id() == record_id) return record;
    if (record->id() < record_id)
      low = middle + 1;
    else
      high = middle;
  }
  for (int i = 0; i < live_records_.count(); ++i) {
    pipe_record* record = live_records_.partner(i);
    if (record && record->id() == record_id) return record;
  }
  return nullptr;
}

void connection_data::log_cut(int record_id, const std::string& reason) {
  if (pipe_record* record = find_record(record_id))
    ehreport(this, "%s", record->cut_line(reason).c_str());
}

void connection_data::resources_short(int error) {
  if (accept_pause_) {
    accept_pause_->connection_unserved(error);
    return;
  }
  errno = error;
  ehreport_wsa(this, "unable to create socket");
}

void connection_data::log_event(connection_data* session, int event, int record_id) {
  if (!session) return;
  pipe_record* record = session->find_record(record_id);
  if (!record) return;
  if (event == event_disconnect) {
    ehreport(session, "%s", record->disconnect_line().c_str());
    return;
  }
  if (record->connect_line_due()) ehreport(session, "%s", record->connect_line().c_str());
}

}  // namespace zub
