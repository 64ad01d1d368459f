// The SSL end that relays bytes without looking at them (see simpledata.h).
#pragma once

#include "tunnel/sslpairsocket.h"

namespace zub {

class stdssl : public sslpairsocket {
 public:
  // Most application bytes one read from the SSL connection takes.
  static constexpr int max_read = 16384;

  // Client form: connects to the session's server and serverport (through the HTTP proxy
  // when proxy settings say so) and starts the client handshake.
  stdssl(const ehstub* creator, connection_data* session, const conid& header);
  // Server form: starts the server handshake on an accepted socket. The creator marks it as
  // past the proxy stage right after construction.
  stdssl(const ehstub* creator, connection_data* session, int accepted, const conid& header);
  ~stdssl() override = default;

  // Once the handshake has ended and the peer has passed the checks that follow it.
  bool takes_write_through() override {
    return ssl && !busy() && !cipher_copy().empty();
  }
  int handle_events(int readable, int writable, int exception) override;
  int select_mask(int& read, int& write, int& except) override;

 private:
  void fail(const char* message);
  void start_handshake(bool client);
};

}  // namespace zub
