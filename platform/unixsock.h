// Unix domain sockets under $ZUB_ROOT for the pipe, service-control and password-request
// layers: creating a listening socket of a given mode, connecting to one, checking who the
// peer is, and reads and writes with time limits.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace zub {

// A descriptor that closes itself.
class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  ~unique_fd() { reset(); }
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The socket file name for a user-given name: its escape_name when that is short enough for a
// socket address, else "#" and the SHA-256 of the name in hexadecimal. Empty for an empty name.
// At most 72 bytes, so a suffix of up to 8 bytes still fits.
std::string socket_file_name(std::string_view name);

// Binds and listens on `dir`/`file` (any length of `dir`), giving the socket file `mode`.
// A socket file left by a process that is gone is replaced; one that a live process still
// serves gives EADDRINUSE. 0 on success, else an errno value.
int unix_listen(const std::string& dir, const std::string& file, mode_t mode, int backlog,
                unique_fd& listener);

// Connects to `dir`/`file` without blocking: EAGAIN when the listener's queue is full,
// ECONNREFUSED when nobody listens, ENOENT when there is no such socket. 0 on success.
// The connected socket is left blocking.
int unix_connect(const std::string& dir, const std::string& file, unique_fd& sock);

// The uid of the peer of a connected socket; false when it cannot be read.
bool peer_uid(int fd, uid_t& uid);

// True when the peer runs as root or as this process's own user: the only peers that a
// layer limited to administrators answers.
bool peer_is_administrator(int fd);

// Waits up to `timeout_ms` (negative: no limit) for the descriptor to become readable
// (POLLIN) or writable (POLLOUT), or for `wake_fd` (when >= 0) to become readable.
// 1 ready, 0 timed out, 2 woken, -1 error (errno set).
int wait_fd(int fd, short events, int timeout_ms, int wake_fd = -1);

// Writes all of `data` within `timeout_ms` in total. 0, ETIMEDOUT or an errno value.
int send_all(int fd, std::string_view data, int timeout_ms);

// Reads until the peer closes, at most `limit` bytes, within `timeout_ms` in total.
// 0, ETIMEDOUT, EMSGSIZE (more than `limit`) or an errno value.
int recv_to_end(int fd, std::string& out, std::size_t limit, int timeout_ms);

// Reads exactly `size` bytes within `timeout_ms`. 0, ETIMEDOUT, ECONNRESET when the peer
// closed early, or an errno value.
int recv_exact(int fd, void* data, std::size_t size, int timeout_ms);

}  // namespace zub
