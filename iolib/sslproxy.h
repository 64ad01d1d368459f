// The socket under every SSL socket: its connect reaches the peer directly or through an
// HTTP proxy with the HTTP/1.0 CONNECT method, and it holds back the SSL handshake (`busy`)
// until the tunnel through the proxy stands.
//
// The process-wide proxy settings decide: with no proxy host or port, or a target listed in
// the direct list, the connection is direct. Sockets made from an accepted connection never
// pass the proxy stage; their creator marks them tunnel-ready.
#pragma once

#include "iolib/iocsocket.h"
#include "iolib/rwbuf.h"

namespace zub {

class sslproxy : public iocsocket {
 public:
  // Largest proxy response header accepted before giving up.
  static constexpr int max_response = 20480;

  sslproxy(const ehstub* creator, int descriptor);
  sslproxy(const ehstub* creator, int family, int type, int protocol);
  ~sslproxy() override;

  int handle_events(int readable, int writable, int exception) override;
  int select_mask(int& read, int& write, int& except) override;
  int busy() override;
  int connect(const iocaddr& target) override;

  void set_tunnel_ready() { tunnel_ready = 1; }
  int tunnel_pending() const { return tunnel_ready ? 0 : 1; }
  void set_handler(const ehstub& source);

 private:
  using stage_step = int (sslproxy::*)();

  bool direct_to(const std::string& target_address) const;
  int run_stages();
  int send_command();
  int read_response();

  stage_step stage = &sslproxy::send_command;
  int tunnel_ready = 0;
  rwbuf proxy_buffer;
};

}  // namespace zub
