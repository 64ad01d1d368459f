// A real TCP server on 127.0.0.1 port 0 for the tunnels to reach.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace zub::test {

// Echoes (or, as a sink, swallows) what every connection sends, and counts connections and
// bytes. When a client ends its stream, what is still to be echoed is sent before the
// connection closes.
class echo_server {
 public:
  explicit echo_server(bool echo = true);
  ~echo_server();
  echo_server(const echo_server&) = delete;
  echo_server& operator=(const echo_server&) = delete;

  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }
  int open_connections() const { return open_.load(); }
  long total_received() const { return received_.load(); }

 private:
  struct connection {
    int fd;
    std::string pending;  // bytes still to echo
    bool ended = false;   // the client sent its end of stream
  };

  void loop();
  bool serve(connection& c, short revents);

  bool echo_;
  int listener_ = -1;
  int wake_ = -1;
  int port_ = 0;
  std::vector<connection> connections_;
  std::atomic<int> accepted_{0};
  std::atomic<int> open_{0};
  std::atomic<long> received_{0};
  std::thread thread_;
};

}  // namespace zub::test
