#include "iolib/iocsslsocket.h"

#include "platform/winsock.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>

namespace zub {

iocsslsocket::iocsslsocket(const ehstub* creator, int descriptor)
    : ehstub(creator), sslproxy(creator, descriptor) {}

iocsslsocket::iocsslsocket(const ehstub* creator, int family, int type, int protocol)
    : ehstub(creator), sslproxy(creator, family, type, protocol) {}

iocsslsocket::~iocsslsocket() { iocsslsocket::close(); }

int iocsslsocket::close() {
  if (ssl) {
    ERR_clear_error();
    SSL_shutdown(ssl);
    // The result is ignored, so its complaints (a handshake never finished, a peer that
    // went away) must not turn up in front of the next report.
    ERR_clear_error();
    SSL_free(ssl);
    ssl = nullptr;
  }
  return 0;
}

bool iocsslsocket::handshake_in_progress() const { return ssl && !SSL_is_init_finished(ssl); }

bool iocsslsocket::shutdown_in_progress() const {
  return ssl && (SSL_get_shutdown(ssl) & (SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN));
}

bool iocsslsocket::ssl_would_block(int error) {
  return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
}

int iocsslsocket::busy() {
  if (sslproxy::busy()) return 1;
  return handshake_in_progress() || shutdown_in_progress() ? 1 : 0;
}

int iocsslsocket::input_buffered() {
  return ssl && !read_wanted_more_ && SSL_has_pending(ssl) ? 1 : 0;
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
  SSL_set_fd(ssl, fd);
  if (client)
    SSL_set_connect_state(ssl);
  else
    SSL_set_accept_state(ssl);
  if (sslproxy::busy()) return 0;
  ERR_clear_error();
  const int rc = SSL_do_handshake(ssl);
  if (rc > 0 || ssl_would_block(SSL_get_error(ssl, rc))) return 0;
  report_handshake_failure();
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
  ERR_clear_error();
  SSL_shutdown(ssl);
  return 0;
}

void iocsslsocket::report_handshake_failure() {
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK)
    ehreport(this, "SSL handshake failed: %s\n", X509_verify_cert_error_string(verify));
  else
    ehreport(this, "SSL handshake failed\n");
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
  if (rc <= 0 && !ssl_would_block(SSL_get_error(ssl, rc))) {
    report_handshake_failure();
    return -1;
  }
  if (SSL_is_init_finished(ssl)) record_peer();
  return 1;
}

// A shutdown that completed both ways leaves nothing to wait for: the socket is done.
int iocsslsocket::step_shutdown() {
  ERR_clear_error();
  const int rc = SSL_shutdown(ssl);
  if (rc == 1) return -1;
  if (rc < 0 && !ssl_would_block(SSL_get_error(ssl, rc))) {
    ehreport(this, "shutdown failed\n");
    return -1;
  }
  return 1;
}

int iocsslsocket::handle_events(int readable, int writable, int exception) {
  const int base = sslproxy::handle_events(readable, writable, exception);
  if (base != 0) return base;
  if (!handshake_in_progress() && !shutdown_in_progress()) return 0;
  int result = 1;
  if (readable || writable) result = handshake_in_progress() ? step_handshake() : step_shutdown();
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
  if (!handshake_in_progress() && !shutdown_in_progress()) return 0;
  if (!wants_read && !wants_write) {
    // Nothing ran yet (the first step comes as soon as the socket is writable), or a
    // shutdown waits for the peer's close notification.
    if (shutdown_in_progress())
      read = 1;
    else
      write = 1;
  }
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
  return ssl_would_block(SSL_get_error(ssl, rc)) ? 0 : -1;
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
  return ssl_would_block(SSL_get_error(ssl, rc)) ? 0 : -1;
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
