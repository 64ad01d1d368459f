/*
 * Runs one thread with an epoll loop that accepts loopback connections, reads what they send and,
 * when echoing, queues it per connection until the socket takes it back. The constructor makes the
 * listener, the eventfd and the epoll set before it starts the thread. From then on the connection
 * map belongs to that thread until the destructor has joined it. The counters are atomics because
 * other threads read them while the loop runs.
 */
#include "tests/support/echo_server.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "tests/support/sockets.h"

namespace zub::test {

namespace {
constexpr std::size_t most_pending = 1 << 20;  // stop reading while this much waits to go back

void add_to(int epoll, int fd, unsigned events) {
  epoll_event e{};
  e.events = events;
  e.data.fd = fd;
  ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &e);
}
}  // namespace

echo_server::echo_server(bool echo) : echo_(echo) {
  uint16_t port = 0;
  listener_ = loopback_listener(&port).release();
  ::fcntl(listener_, F_SETFL, ::fcntl(listener_, F_GETFL) | O_NONBLOCK);
  port_ = port;
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  add_to(epoll_, wake_, EPOLLIN);
  add_to(epoll_, listener_, EPOLLIN);
  // Started last, because loop() uses the descriptors and the epoll set made above.
  thread_ = std::thread([this] { loop(); });
}

echo_server::~echo_server() {
  uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
  // Joined before anything is closed: until the loop has returned, it still works on these
  // connections and descriptors.
  thread_.join();
  for (auto& [fd, c] : connections_) ::close(fd);
  ::close(listener_);
  ::close(wake_);
  ::close(epoll_);
}

void echo_server::loop() {
  std::vector<epoll_event> events(256);
  for (;;) {
    const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 1000);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wake_) return;
      if (fd == listener_) {
        accept_all();
        continue;
      }
      auto found = connections_.find(fd);
      if (found == connections_.end()) continue;
      if (serve(fd, found->second, events[i].events)) {
        watch(fd, found->second);
      } else {
        ::close(fd);  // also leaves the epoll set
        connections_.erase(found);
        --open_;
      }
    }
  }
}

void echo_server::accept_all() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // The listener is non-blocking, so an empty queue ends the round here instead of holding up
    // the other connections.
    if (fd < 0) return;
    connection& c = connections_[fd];
    c.watching = EPOLLIN;
    add_to(epoll_, fd, c.watching);
    ++accepted_;
    ++open_;
  }
}

// Reads while there is room to hold what goes back, writes while something waits.
void echo_server::watch(int fd, connection& c) {
  // Checked between reads: with 1048575 bytes pending reading stays on, and the next recv may add
  // 65536 more.
  unsigned wanted = !c.ended && c.pending.size() < most_pending ? unsigned(EPOLLIN) : 0u;
  if (!c.pending.empty()) wanted |= EPOLLOUT;
  if (wanted == c.watching) return;
  epoll_event e{};
  e.events = wanted;
  e.data.fd = fd;
  ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &e);
  c.watching = wanted;
}

// One round for one connection; false when it is done with.
bool echo_server::serve(int fd, connection& c, unsigned events) {
  // Hang-ups and errors go through recv as well, which tells an end of stream (0) from a failure
  // (-1).
  if (!c.ended && (events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
    char buffer[65536];
    ssize_t r = ::recv(fd, buffer, sizeof buffer, 0);
    if (r > 0) {
      received_ += r;
      if (echo_) c.pending.append(buffer, static_cast<std::size_t>(r));
    } else if (r == 0) {
      c.ended = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return false;
    }
  }
  if (!c.pending.empty()) {
    ssize_t s = ::send(fd, c.pending.data(), c.pending.size(), MSG_NOSIGNAL);
    if (s > 0)
      c.pending.erase(0, static_cast<std::size_t>(s));
    else if (s < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      return false;
  }
  // After the client's end, 10 bytes pending and 4 sent leave 6, so the connection stays for
  // another round.
  return !(c.ended && c.pending.empty());
}

}  // namespace zub::test
