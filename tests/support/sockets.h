// Loopback sockets for the tests: free ports, listeners and clients on 127.0.0.1, and reads
// and writes that always have a bound.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zub::test {

// Owns a descriptor and closes it when it goes.
struct fd_guard {
  int fd = -1;
  explicit fd_guard(int f = -1) : fd(f) {}
  ~fd_guard() { reset(); }
  fd_guard(const fd_guard&) = delete;
  fd_guard& operator=(const fd_guard&) = delete;
  fd_guard(fd_guard&& o) noexcept : fd(o.fd) { o.fd = -1; }
  fd_guard& operator=(fd_guard&& o) noexcept;
  void reset();
  int release();
};

sockaddr_in loopback(uint16_t port);

// The local port a socket is bound to.
uint16_t local_port(int fd);

// A blocking socket bound to 127.0.0.1 on a free port, listening unless told otherwise.
fd_guard loopback_listener(uint16_t* port, bool listening = true);

// A port that was free a moment ago, for programs that must be told their port.
uint16_t free_port();

// A blocking client connected to 127.0.0.1:port, or -1 (the caller closes it).
int connect_loopback(int port);
// The same from another local address (such as 127.0.0.2), to be a stranger to a listener
// that expects 127.0.0.1.
int connect_loopback_from(int port, const char* source);

// Bounds every blocking read and write on the socket, so a broken peer fails a test instead
// of hanging it.
void set_receive_bound(int fd, int seconds);

// Sends everything; false on error.
bool send_all(int fd, const char* data, std::size_t n);
inline bool send_all(int fd, const std::string& data) {
  return send_all(fd, data.data(), data.size());
}

// Reads until `n` bytes came, the peer closed, or the bound ran out.
std::string recv_exact(int fd, std::size_t n, double seconds = 20);

// True when the peer closed the connection (end of stream or reset) within the bound.
bool peer_closed(int fd, double seconds = 20);

// Polls until someone accepts connections on the loopback port, within the bound.
bool wait_for_port(int port, double seconds = 20);

}  // namespace zub::test
