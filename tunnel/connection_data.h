// The context that every object of one session shares: the opened configuration, the
// session's settings and partner list, the user certificate and key, the root certificate,
// the SSL context built from them, the connection log and the list of live connection
// records. Built once per run of an agent, after the configuration has been opened and the
// random generator seeded, and destroyed after every end that points to it.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <vector>

#include "iolib/eh.h"
#include "iolib/relationship.h"
#include "secconf/ossl_ptr.h"
#include "secconf/secconf_schema.h"

namespace zub {

class accept_pause;
class pipe_record;

// Seconds a new connection has to finish its SSL handshake and the peer checks after it:
// the session's accept timeout, or a minute when it names none.
int handshake_deadline(int accept_timeout);

class connection_data : public virtual ehstub, public virtual validator {
 public:
  // Connection log events.
  static constexpr int event_connect = 0;
  static constexpr int event_disconnect = 1;

  // The log callback the ends call; always connection_data::log_event.
  using log_callback = void (*)(connection_data* session, int event, int record_id);

  // Builds the context for one session; `key_cipher` names the cipher of the stored keys
  // ("des3"). A failure is reported through `creator`'s handler and leaves the object
  // invalid; the caller tests the validator and destroys an invalid context.
  connection_data(const ehstub* creator, secconf_config* config, const char* session_name,
                  const char* password, const char* key_cipher, int server_mode);
  ~connection_data();
  connection_data(const connection_data&) = delete;
  connection_data& operator=(const connection_data&) = delete;

  // A new SSL object for one connection (owned by the caller), or null.
  SSL* new_ssl();

  // Writes the CONNECT or DISCONNECT line of the live record with this id.
  static void log_event(connection_data* session, int event, int record_id);
  void log(int event, int record_id) { log_(this, event, record_id); }
  // Writes the warning that the live record's connection was cut, and why.
  void log_cut(int record_id, const std::string& reason);

  // The listener's pause, which ends of this session tell when a socket could not be had for
  // want of a resource; null while there is none (see resources_short).
  void set_accept_pause(accept_pause* pause) { accept_pause_ = pause; }
  accept_pause* accept_pause_in_use() const { return accept_pause_; }
  // A socket of this session could not be created for want of a resource (`error`, the
  // system's error number): the listener pauses accepting and reports once for many;
  // without a listener the want is reported here.
  void resources_short(int error);

  secconf_config* config() const { return config_; }
  const std::string& session_name() const { return session_name_; }
  int server_mode() const { return server_mode_; }
  // handshake_deadline of the session's accept timeout.
  int handshake_seconds() const;
  // The session's settings; null only in an invalid context.
  const session_record* record() const { return record_.get(); }
  // The partner entries in section order; empty allows every peer.
  const std::vector<std::string>& partners() const { return partners_; }
  SSL_CTX* ssl_context() const { return ssl_ctx_.get(); }
  // The session's live connection records, in the order they were made.
  relationship<void, pipe_record>& live_records() { return live_records_; }
  // The live record with this id, or null.
  pipe_record* find_record(int record_id);

 private:
  bool build(const char* password, const char* key_cipher);
  bool check_session(const char* password, const char* key_cipher);
  void report_missing_objects();
  bool read_session();
  bool create_context();
  void install_dh_parameters();
  void set_cache_mode();
  bool use_user_certificate_and_key(const char* password, const char* key_cipher);
  void set_peer_verification();
  bool add_root_and_cipher_list();
  bool set_cipher_list();
  void warn_of_open_partner_list();
  SSL_SESSION* newest_cached_session();
  void offer_session(SSL* ssl, SSL_SESSION* cached);

  secconf_config* config_;  // not owned
  std::string session_name_;
  int server_mode_;
  session_record_ptr record_;
  ossl_ptr<X509, X509_free> root_;
  ossl_ptr<X509, X509_free> user_cert_;
  ossl_ptr<EVP_PKEY, EVP_PKEY_free> user_key_;
  ossl_ptr<SSL_CTX, SSL_CTX_free> ssl_ctx_;
  std::vector<std::string> partners_;
  log_callback log_ = &connection_data::log_event;
  accept_pause* accept_pause_ = nullptr;  // not owned
  relationship<void, pipe_record> live_records_{nullptr};
};

}  // namespace zub
