#include "tests/support/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "platform/fileutil.h"
#include "tests/support/kept_fixture.h"
#include "tests/support/wait.h"

namespace zub::test {

fd_guard& fd_guard::operator=(fd_guard&& o) noexcept {
  if (this != &o) {
    reset();
    fd = o.release();
  }
  return *this;
}

void fd_guard::reset() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int fd_guard::release() {
  int f = fd;
  fd = -1;
  return f;
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

uint16_t local_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

fd_guard loopback_listener(uint16_t* port, bool listening) {
  fd_guard s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int one = 1;
  ::setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = loopback(0);
  EXPECT_EQ(::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  if (listening) {
    EXPECT_EQ(::listen(s.fd, 512), 0);
  }
  *port = local_port(s.fd);
  return s;
}

namespace {

// The range the kernel hands out for outgoing connections and port-0 binds.
std::pair<int, int> ephemeral_range() {
  int low = 32768, high = 60999;
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  in >> low >> high;
  return {low, high};
}

bool bindable(uint16_t port) {
  fd_guard s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a = loopback(port);
  return ::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// The folder of the ports' locks is one for all of this user's build trees on the computer,
// since the test runs of two trees (two clones, a debug and a release tree) share its ports.
// It is used only when it is this user's private folder; otherwise the build tree's own folder
// serves, which still keeps that tree's tests apart.
std::string port_lock_dir() {
  const std::string shared = "/tmp/zub-test-ports-" + std::to_string(::getuid());
  if (private_dir_problem(shared).empty()) return shared;
  const std::string own = kept_set_dir("ports");
  std::error_code ignored;
  std::filesystem::create_directories(own, ignored);
  return own;
}

// A port handed out stays free until the program it is meant for binds it, seconds later on a
// busy machine, and tests running side by side pick from the same range. So every port handed
// out in the test runs is held by a lock on a file of its own for as long as the process that
// took it lives: no other test process gets it meanwhile, and the lock ends with the process
// however it ends.
bool reserve_for_this_process(uint16_t port) {
  static std::mutex guard;
  static std::vector<fd_guard> held;
  static const std::string dir = port_lock_dir();
  fd_guard lock(::open((dir + "/" + std::to_string(port)).c_str(),
                       O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.fd < 0 || ::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) return false;
  const std::lock_guard<std::mutex> hold(guard);
  held.push_back(std::move(lock));
  return true;
}

}  // namespace

// A port chosen here is bound later by another program, so it must not come from the
// ephemeral range: any outgoing connection of a test running in parallel could take it in
// between. A random free port below that range is safe from them.
uint16_t free_port() {
  static std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  const auto [low, high] = ephemeral_range();
  const int top = std::min(low, 65536) - 1;
  const int bottom = 10000;
  if (top > bottom) {
    std::uniform_int_distribution<int> in_range(bottom, top);
    for (int attempt = 0; attempt < 200; ++attempt) {
      const auto port = static_cast<uint16_t>(in_range(pick));
      if (reserve_for_this_process(port) && bindable(port)) return port;
    }
  }
  uint16_t port = 0;
  fd_guard s = loopback_listener(&port, false);
  return port;
}

int connect_loopback(int port) { return connect_loopback_from(port, nullptr); }

int connect_loopback_from(int port, const char* source) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (source) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in a = loopback(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void set_receive_bound(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool send_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

std::string recv_exact(int fd, std::size_t n, double seconds) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  char buffer[65536];
  while (got.size() < n && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t r = ::recv(fd, buffer, std::min(sizeof buffer, n - got.size()), 0);
    if (r <= 0) break;
    got.append(buffer, static_cast<std::size_t>(r));
  }
  return got;
}

bool peer_closed(int fd, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t r = ::recv(fd, buffer, sizeof buffer, 0);
    if (r <= 0) return true;
  }
  return false;
}

bool wait_for_port(int port, double seconds) {
  return wait_until(
      [&] {
        fd_guard probe(connect_loopback(port));
        return probe.fd >= 0;
      },
      seconds);
}

}  // namespace zub::test
