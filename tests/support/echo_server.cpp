#include "tests/support/echo_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "tests/support/sockets.h"

namespace zub::test {

namespace {
constexpr std::size_t most_pending = 1 << 20;  // stop reading while this much waits to go back
}

echo_server::echo_server(bool echo) : echo_(echo) {
  uint16_t port = 0;
  listener_ = loopback_listener(&port).release();
  port_ = port;
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  thread_ = std::thread([this] { loop(); });
}

echo_server::~echo_server() {
  uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
  thread_.join();
  for (auto& c : connections_) ::close(c.fd);
  ::close(listener_);
  ::close(wake_);
}

void echo_server::loop() {
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({wake_, POLLIN, 0});
    fds.push_back({listener_, POLLIN, 0});
    for (auto& c : connections_) {
      short events = !c.ended && c.pending.size() < most_pending ? POLLIN : 0;
      if (!c.pending.empty()) events |= POLLOUT;
      fds.push_back({c.fd, events, 0});
    }
    if (::poll(fds.data(), fds.size(), 1000) < 0) continue;
    if (fds[0].revents) return;
    if (fds[1].revents & POLLIN) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        connections_.push_back({fd, {}});
        ++accepted_;
        ++open_;
      }
    }
    std::vector<connection> kept;
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      connection& c = connections_[i];
      short revents = i + 2 < fds.size() ? fds[i + 2].revents : 0;
      if (serve(c, revents)) {
        kept.push_back(std::move(c));
      } else {
        ::close(c.fd);
        --open_;
      }
    }
    connections_.swap(kept);
  }
}

// One round for one connection; false when it is done with.
bool echo_server::serve(connection& c, short revents) {
  if (!c.ended && (revents & (POLLIN | POLLHUP | POLLERR))) {
    char buffer[65536];
    ssize_t r = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (r > 0) {
      received_ += r;
      if (echo_) c.pending.append(buffer, static_cast<std::size_t>(r));
    } else if (r == 0) {
      c.ended = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return false;
    }
  }
  if (!c.pending.empty() && (revents & (POLLOUT | POLLERR | POLLHUP))) {
    ssize_t s = ::send(c.fd, c.pending.data(), c.pending.size(), MSG_NOSIGNAL);
    if (s > 0)
      c.pending.erase(0, static_cast<std::size_t>(s));
    else if (s < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      return false;
  }
  return !(c.ended && c.pending.empty());
}

}  // namespace zub::test
