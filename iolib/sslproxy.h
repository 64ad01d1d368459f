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

#include <string>
#include <string_view>

namespace zub {

// What a proxy's reply to CONNECT says, read from the bytes received so far.
enum class proxy_reply {
  incomplete,       // the header block has not ended yet
  tunnel_ready,     // "HTTP/x.y 200 reason": the tunnel stands
  no_first_space,   // the first line has no space
  not_http,         // ... does not start with an HTTP version, or holds a control byte
  no_second_space,  // ... has no reason phrase after the code
  refused,          // ... names another code than 200
};

// Judges a proxy's reply. The header block ends at a blank line (CR LF CR LF, or LF LF); its
// first line, up to the first LF and without a CR before it, is the status line, returned in
// `status_line` once the block is complete. Only "HTTP/" with a one-digit major and minor
// version, a space, the code 200, a space and a reason phrase opens the tunnel; a status line
// that holds a control byte other than TAB (a bare CR, say) is no status line.
proxy_reply judge_proxy_reply(std::string_view received, std::string& status_line);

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
