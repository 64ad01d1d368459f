// A real TCP server on 127.0.0.1 port 0 for the tunnels to reach.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <unordered_map>

namespace zub::test {

// Echoes (or, as a sink, swallows) what every connection sends, and counts connections and
// bytes. When a client ends its stream, what is still to be echoed is sent before the
// connection closes. It waits with epoll, so ten thousand connections cost what the active
// ones do.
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
    std::string pending;  // bytes still to echo
    bool ended = false;   // the client sent its end of stream
    unsigned watching = 0;
  };

  void loop();
  void accept_all();
  bool serve(int fd, connection& c, unsigned events);
  void watch(int fd, connection& c);

  bool echo_;
  int listener_ = -1;
  int wake_ = -1;
  int epoll_ = -1;
  int port_ = 0;
  std::unordered_map<int, connection> connections_;
  std::atomic<int> accepted_{0};
  std::atomic<int> open_{0};
  std::atomic<long> received_{0};
  std::thread thread_;
};

}  // namespace zub::test
