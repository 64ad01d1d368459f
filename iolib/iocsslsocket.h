// OpenSSL over a non-blocking `sslproxy` socket under the selector. It takes an SSL object
// from its creator, drives the client or server handshake and a shutdown from its event
// handler, records the negotiated cipher and the peer certificate's subject when the
// handshake ends, and carries application data through SSL_read and SSL_write.
//
// While the handshake or a shutdown runs the socket asks for the direction OpenSSL waits
// on (read or write), so a handshake waiting on its peer costs nothing.
#pragma once

#include "iolib/sslproxy.h"

#include <openssl/ssl.h>

#include <string>

namespace zub {

class iocsslsocket : public sslproxy {
 public:
  // The most one SSL_write is given: one full record.
  static constexpr int max_write = 16384;
  // How much one read from the socket may bring: a few full records.
  static constexpr int read_ahead_bytes = 65536;

  iocsslsocket(const ehstub* creator, int descriptor);
  iocsslsocket(const ehstub* creator, int family, int type, int protocol);
  ~iocsslsocket() override;

  // Frees the SSL object (after a shutdown attempt); the socket stays open until the
  // destructor.
  int close() override;
  int read_into(rwbuf& buffer, int max) override;
  int write_from(rwbuf& buffer) override;
  int read(char* buffer, int n) override;
  int write(const char* data, int n) override;
  int handle_events(int readable, int writable, int exception) override;
  int select_mask(int& read, int& write, int& except) override;
  int busy() override;
  // Records read ahead from the socket and not yet taken; not after a read that found only
  // part of a record, whose rest the socket must bring.
  int input_buffered() override;
  virtual int ssl_read(char* buffer, int n);
  virtual int ssl_write(const char* data, int n);

  // Take ownership of `ssl` (client or server side) unless one is attached already.
  int ssl_connect(SSL* ssl);
  int ssl_accept(SSL* ssl);
  int ssl_shutdown();

  std::string peer_dname() const { return peer_dname_; }
  std::string cipher_name() const { return cipher_name_; }

 protected:
  SSL* ssl = nullptr;

  bool handshake_in_progress() const;
  bool shutdown_in_progress() const;

 private:
  int attach(SSL* object, bool client, const char* refused_text);
  void report_handshake_failure();
  void record_peer();
  int step_handshake();
  int step_shutdown();
  // SSL_ERROR_WANT_READ/WANT_WRITE after an SSL call that did not complete.
  static bool ssl_would_block(int error);

  std::string peer_dname_;
  std::string cipher_name_;
  bool read_wanted_more_ = false;
};

}  // namespace zub
