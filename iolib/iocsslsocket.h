// OpenSSL over a non-blocking `sslproxy` socket under the selector. It takes an SSL object
// from its creator, drives the client or server handshake from its event handler, records the
// negotiated cipher and the peer certificate's subject when the handshake ends, and carries
// application data through SSL_read and SSL_write.
//
// Each direction ends on its own: end_output sends this side's close notification while
// reading goes on, and a close notification read from the peer ends reading (input_end
// clean) while writing goes on. A stream that stops without one (the peer reset, or closed
// the connection under SSL) is a cut. A socket that is to reset on close sends no close
// notification.
//
// While the handshake runs the socket asks for the direction OpenSSL waits on (read or
// write), so a handshake waiting on its peer costs nothing. A failed handshake is reported in
// one line that names the reason and, when the peer presented a certificate, its subject.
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

  // Frees the SSL object, after sending the close notification unless it was sent already or
  // the socket is to reset; the socket stays open until the destructor.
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
  std::string cut_reason() const override;
  virtual int ssl_read(char* buffer, int n);
  virtual int ssl_write(const char* data, int n);

  // Take ownership of `ssl` (client or server side) unless one is attached already.
  int ssl_connect(SSL* ssl);
  int ssl_accept(SSL* ssl);
  // Sends the close notification (see end_output); 0, or -1 without an SSL object.
  int ssl_shutdown();
  // Sends this side's close notification once the handshake has ended; as iocsocket's.
  int end_output() override;

  std::string peer_dname() const { return peer_dname_; }
  std::string cipher_name() const { return cipher_name_; }

 protected:
  SSL* ssl = nullptr;

  bool handshake_in_progress() const;

 private:
  int attach(SSL* object, bool client, const char* refused_text);
  // `error` is SSL_get_error's answer for the handshake step that failed.
  void report_handshake_failure(int error);
  void record_peer();
  int step_handshake();
  // SSL_ERROR_WANT_READ/WANT_WRITE after an SSL call that did not complete.
  static bool ssl_would_block(int error);
  // The verification callback: keeps the subject of the certificate the peer presented, so
  // that a refusal can name it.
  static int note_presented_certificate(int preverified, X509_STORE_CTX* store);

  std::string peer_dname_;
  std::string cipher_name_;
  unsigned long failure_reason_ = 0;  // the library's error of a read that cut the stream
  bool read_wanted_more_ = false;
};

}  // namespace zub
