#include "iolib/iocsslsocket.h"

#include "platform/winsock.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace zub {

iocsslsocket::iocsslsocket(const ehstub* creator, int descriptor)
    : ehstub(creator), sslproxy(creator, descriptor) {}

iocsslsocket::iocsslsocket(const ehstub* creator, int family, int type, int protocol)
    : ehstub(creator), sslproxy(creator, family, type, protocol) {}

iocsslsocket::~iocsslsocket() { iocsslsocket::close(); }

int iocsslsocket::close() {
  if (ssl) {
    ERR_clear_error();
    // A socket that is to reset tells its peer nothing more: the reset says that the stream
    // was cut. A handshake that never ended has no stream to end.
    if (!resetting() && !output_ended() && SSL_is_init_finished(ssl)) SSL_shutdown(ssl);
    // The result is ignored, so its complaints (a peer that went away) must not turn up in
    // front of the next report.
    ERR_clear_error();
    SSL_free(ssl);
    ssl = nullptr;
  }
  return 0;
}

bool iocsslsocket::handshake_in_progress() const { return ssl && !SSL_is_init_finished(ssl); }

bool iocsslsocket::ssl_would_block(int error) {
  return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
}

int iocsslsocket::busy() {
  if (sslproxy::busy()) return 1;
  return handshake_in_progress() ? 1 : 0;
}

int iocsslsocket::input_buffered() {
  return ssl && !read_wanted_more_ && SSL_has_pending(ssl) ? 1 : 0;
}

int iocsslsocket::note_presented_certificate(int preverified, X509_STORE_CTX* store) {
  auto* object = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* socket = object ? static_cast<iocsslsocket*>(SSL_get_app_data(object)) : nullptr;
  X509* presented = X509_STORE_CTX_get0_cert(store);
  if (socket && presented && socket->peer_dname_.empty()) {
    if (char* name = X509_NAME_oneline(X509_get_subject_name(presented), nullptr, 0)) {
      socket->peer_dname_ = name;
      OPENSSL_free(name);
    }
  }
  return preverified;
}

int iocsslsocket::attach(SSL* object, bool client, const char* refused_text) {
  if (ssl) {
    ehreport(this, "%s", refused_text);
    return -1;
  }
  ssl = object;
  // OpenSSL writes to the socket with plain write(): a peer that went away must give an
  // error, not end the process.
  WSAStartup();
  // The buffer handed to SSL_write may move between a blocked write and its retry. A
  // connection that waits holds no record buffers: they go back whenever they are empty.
  SSL_set_mode(ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
  // Whole records come with one read from the socket, not a header and then a body; what
  // arrives beyond a record waits in the SSL object (see input_buffered).
  SSL_set_read_ahead(ssl, 1);
  SSL_set_default_read_buffer_len(ssl, read_ahead_bytes);
  // The subject of a certificate the verification refuses is known only inside it.
  SSL_set_app_data(ssl, this);
  if (SSL_CTX_get_verify_callback(SSL_get_SSL_CTX(ssl)) == nullptr)
    SSL_set_verify(ssl, SSL_get_verify_mode(ssl), &iocsslsocket::note_presented_certificate);
  SSL_set_fd(ssl, fd);
  if (client)
    SSL_set_connect_state(ssl);
  else
    SSL_set_accept_state(ssl);
  if (sslproxy::busy()) return 0;
  ERR_clear_error();
  const int rc = SSL_do_handshake(ssl);
  if (rc > 0) return 0;
  const int error = SSL_get_error(ssl, rc);
  if (ssl_would_block(error)) return 0;
  report_handshake_failure(error);
  return -1;
}

int iocsslsocket::ssl_connect(SSL* object) {
  return attach(object, true, "tried sslconnect on already connected ssl socket\n");
}

int iocsslsocket::ssl_accept(SSL* object) {
  return attach(object, false, "tried sslaccept on already accepted ssl socket\n");
}

int iocsslsocket::ssl_shutdown() {
  if (!ssl) {
    ehreport(this, "tried sslshutdown on unconnected socket\n");
    return -1;
  }
  end_output();
  return 0;
}

// SSL_shutdown sends the close notification and, called again while that could not be
// written whole, sends the rest; it is not called once the notification is out, for then it
// would read (and throw away) what the peer still sends.
int iocsslsocket::end_output() {
  if (!ssl || busy()) return -1;
  if (output_ended()) return 1;
  ERR_clear_error();
  const int rc = SSL_shutdown(ssl);
  if (rc >= 0) {
    set_output_ended();
    return 1;
  }
  const int error = SSL_get_error(ssl, rc);
  ERR_clear_error();
  return ssl_would_block(error) ? 0 : -1;
}

// One line: what failed, and whose certificate, so that the log alone tells an expired or
// foreign certificate from a peer that went away. The library's queued errors are folded
// into it rather than written as lines of their own. A peer that went away (a reset, or a
// close before the handshake ended) is a warning: it is no fault of the agent's.
void iocsslsocket::report_handshake_failure(int error) {
  const long verify = SSL_get_verify_result(ssl);
  const unsigned long code = ERR_peek_last_error();
  const bool peer_went = verify == X509_V_OK &&
                         (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN ||
                          ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING);
  std::string reason;
  if (verify != X509_V_OK) {
    reason = X509_verify_cert_error_string(verify);
  } else if (code != 0) {
    const char* text = ERR_reason_error_string(code);
    reason = text ? text : "error " + std::to_string(ERR_GET_REASON(code));
  } else if (error == SSL_ERROR_SYSCALL && errno != 0) {
    reason = std::strerror(errno);
  } else {
    reason = "the peer closed the connection";
  }
  ERR_clear_error();
  const char* tag = peer_went ? "WAR " : "";
  if (peer_dname_.empty())
    ehreport(this, "%sSSL handshake failed: %s\n", tag, reason.c_str());
  else
    ehreport(this, "%sSSL handshake failed: %s; peer certificate: %s\n", tag, reason.c_str(),
             peer_dname_.c_str());
}

void iocsslsocket::record_peer() {
  cipher_name_ = SSL_CIPHER_get_name(SSL_get_current_cipher(ssl));
  X509* peer = SSL_get1_peer_certificate(ssl);
  if (!peer) return;
  if (char* name = X509_NAME_oneline(X509_get_subject_name(peer), nullptr, 0)) {
    peer_dname_ = name;
    OPENSSL_free(name);
  } else {
    ehreport(this, "unable to get peer name\n");
  }
  X509_free(peer);
}

int iocsslsocket::step_handshake() {
  ERR_clear_error();
  const int rc = SSL_do_handshake(ssl);
  if (rc <= 0) {
    const int error = SSL_get_error(ssl, rc);
    if (!ssl_would_block(error)) {
      report_handshake_failure(error);
      return -1;
    }
  }
  if (SSL_is_init_finished(ssl)) record_peer();
  return 1;
}

int iocsslsocket::handle_events(int readable, int writable, int exception) {
  const int base = sslproxy::handle_events(readable, writable, exception);
  if (base != 0) return base;
  if (!handshake_in_progress()) return 0;
  int result = 1;
  if (readable || writable) result = step_handshake();
  if (exception) result = -1;
  return result;
}

int iocsslsocket::select_mask(int& read, int& write, int& except) {
  const int base = sslproxy::select_mask(read, write, except);
  if (base != 0) return base;
  if (!ssl) return 0;
  const bool wants_read = SSL_want_read(ssl);
  const bool wants_write = SSL_want_write(ssl);
  if (wants_read) read = 1;
  if (wants_write) write = 1;
  if (!handshake_in_progress()) return 0;
  // Nothing ran yet: the first step comes as soon as the socket is writable.
  if (!wants_read && !wants_write) write = 1;
  except = 1;
  return 1;
}

int iocsslsocket::ssl_read(char* buffer, int n) {
  if (!ssl) {
    ehreport(this, "tried read on closed ssl socket\n");
    return -1;
  }
  if (busy()) {
    ehreport(this, "tried read on busy ssl socket\n");
    return 0;
  }
  stamp_activity();
  WSASetLastError(0);
  errno = 0;
  ERR_clear_error();
  const int rc = SSL_read(ssl, buffer, n);
  read_wanted_more_ = rc <= 0;
  if (rc > 0) {
    count_read(rc);
    return rc;
  }
  const int error = SSL_get_error(ssl, rc);
  if (ssl_would_block(error)) return 0;
  // The peer's close notification ends the stream cleanly; anything else cuts it: a reset
  // (the system's error), or a stream that stopped without the notification or broke (the
  // library's reason, kept for cut_reason).
  failure_reason_ = 0;
  if (error == SSL_ERROR_SSL) failure_reason_ = ERR_peek_last_error();
  note_input_end(error == SSL_ERROR_ZERO_RETURN ? stream_end::clean : stream_end::cut,
                 error == SSL_ERROR_SYSCALL ? errno : 0);
  ERR_clear_error();
  return -1;
}

std::string iocsslsocket::cut_reason() const {
  if (input_error() != 0) return std::strerror(input_error());
  if (failure_reason_ != 0 &&
      ERR_GET_REASON(failure_reason_) != SSL_R_UNEXPECTED_EOF_WHILE_READING) {
    const char* text = ERR_reason_error_string(failure_reason_);
    if (text) return text;
  }
  return "the stream ended without a close notification";
}

int iocsslsocket::ssl_write(const char* data, int n) {
  if (!ssl) {
    ehreport(this, "tried write on closed ssl socket\n");
    return -1;
  }
  if (busy()) {
    ehreport(this, "tried write on busy ssl socket\n");
    return 0;
  }
  stamp_activity();
  WSASetLastError(0);
  errno = 0;
  ERR_clear_error();
  const int rc = SSL_write(ssl, data, std::min(n, max_write));
  if (rc > 0) {
    count_written(rc);
    return rc;
  }
  const int error = SSL_get_error(ssl, rc);
  if (ssl_would_block(error)) return 0;
  // The failure is the caller's news (errno says why); the library's text would be a stray
  // line in front of the next report.
  const int saved = errno;
  ERR_clear_error();
  errno = saved;
  return -1;
}

int iocsslsocket::read(char* buffer, int n) { return ssl_read(buffer, n); }

int iocsslsocket::write(const char* data, int n) { return ssl_write(data, n); }

int iocsslsocket::read_into(rwbuf& buffer, int max) {
  return read_into_with(buffer, max, [this](char* p, int n) { return ssl_read(p, n); });
}

int iocsslsocket::write_from(rwbuf& buffer) {
  return write_from_with(buffer, [this](const char* p, int n) { return ssl_write(p, n); });
}

}  // namespace zub
