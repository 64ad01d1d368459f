/*
 * Opens Unix stream sockets by directory and file name, and moves bytes over connected sockets
 * under one overall time limit. Listening and connecting both run inside with_address, which holds
 * the directory open while the address that names it is in use. The transfer loops share one
 * pattern: try the call with MSG_DONTWAIT, and when it would block, sleep in wait_fd for what is
 * left of a deadline fixed at entry. They return errno values, whereas wait_fd returns -1 and
 * leaves errno for its caller to read.
 */
#include "platform/unixsock.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/zubroot.h"

namespace zub {

namespace {

// A socket address is limited to 107 bytes; the sockets are reached through their
// directory's descriptor ("/proc/self/fd/N/<file>"), which leaves this much for the file name.
constexpr std::size_t kMaxSocketFileName = 80;
// socket_file_name leaves room for a suffix of up to 8 characters (".ctl").
constexpr std::size_t kMaxBaseName = kMaxSocketFileName - 8;

using steady = std::chrono::steady_clock;

// A negative timeout passes through as -1, which poll takes as no limit. A deadline already past
// gives 0, so poll still looks once without sleeping.
int remaining_ms(steady::time_point deadline, int timeout_ms) {
  if (timeout_ms < 0) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Runs `op` with a socket address that names `dir`/`file` through an open descriptor of the
// directory, so that the directory's path may be of any length.
template <typename Op>
int with_address(const std::string& dir, const std::string& file, Op op) {
  // A slash would let the name lead into another directory, and the length limit is what keeps the
  // copy below inside sun_path.
  if (file.empty() || file.size() > kMaxSocketFileName || file.find('/') != std::string::npos) {
    return EINVAL;
  }
  unique_fd dirfd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dirfd.valid()) return errno;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = "/proc/self/fd/" + std::to_string(dirfd.get()) + "/" + file;
  // The longest path fits the 108 bytes of sun_path: 14 for "/proc/self/fd/", at most 10 digits, a
  // slash, 80 for the file name and the final NUL make 106.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // The directory descriptor closes on return, so `op` must have finished with the address by
  // then.
  return op(addr, dirfd.get());
}

}  // namespace

// `fd` must not be the descriptor already held, which is closed before the new number is stored.
void unique_fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string socket_file_name(std::string_view name) {
  if (name.empty()) return {};
  std::string escaped = escape_name(name);
  if (!escaped.empty() && escaped.size() <= kMaxBaseName) return escaped;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest);
  static const char hex[] = "0123456789abcdef";
  // The digest's 32 bytes become 64 digits, so with the "#" the name has 65 bytes, within
  // kMaxBaseName.
  std::string out = "#";
  for (unsigned char c : digest) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

int unix_listen(const std::string& dir, const std::string& file, mode_t mode, int backlog,
                unique_fd& listener) {
  return with_address(dir, file, [&](const sockaddr_un& addr, int dirfd) {
    unique_fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock.valid()) return errno;
    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      if (errno != EADDRINUSE) return errno;
      // Someone still listening keeps the name; a file left behind by a process that is gone
      // is replaced.
      unique_fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (!probe.valid()) return errno;
      // The probe does not block, so a listener with a full queue answers EAGAIN at once, which
      // proves it alive just as a connection does.
      if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ||
          errno == EAGAIN) {
        return EADDRINUSE;
      }
      // Only a refusal shows that the file has no listener. Another failure, such as EACCES,
      // proves nothing about its owner, so the file stays.
      if (errno != ECONNREFUSED) return errno;
      if (::unlinkat(dirfd, file.c_str(), 0) != 0) return errno;
      if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        return errno;
      }
    }
    // The mode is set before listen: until then connections are refused, so nobody gets in under
    // the permissions that bind gave the file.
    if (::fchmodat(dirfd, file.c_str(), mode, 0) != 0 || ::listen(sock.get(), backlog) != 0) {
      int err = errno;
      ::unlinkat(dirfd, file.c_str(), 0);
      return err;
    }
    // `listener` changes only here, so after a failure the caller still holds what it had.
    listener = std::move(sock);
    return 0;
  });
}

int unix_connect(const std::string& dir, const std::string& file, unique_fd& out) {
  return with_address(dir, file, [&](const sockaddr_un& addr, int) {
    unique_fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!sock.valid()) return errno;
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      return errno;
    }
    // Clearing just the one bit keeps the socket's other status flags.
    int flags = ::fcntl(sock.get(), F_GETFL);
    if (flags < 0 || ::fcntl(sock.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
    out = std::move(sock);
    return 0;
  });
}

bool peer_uid(int fd, uid_t& uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel recorded these credentials when the connection was set up, so they do not follow a
  // later change of user in the peer.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
    return false;
  }
  uid = cred.uid;
  return true;
}

bool peer_is_administrator(int fd) {
  uid_t uid = 0;
  // A peer whose uid cannot be read is refused.
  if (!peer_uid(fd, uid)) return false;
  return uid == 0 || uid == ::geteuid();
}

int wait_fd(int fd, short events, int timeout_ms, int wake_fd) {
  pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
  nfds_t count = wake_fd >= 0 ? 2 : 1;
  auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    int r = ::poll(fds, count, remaining_ms(deadline, timeout_ms));
    if (r < 0) {
      // A signal restarts the wait with the time left computed afresh, so repeated signals cannot
      // stretch the limit.
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) return 0;
    // The wake descriptor wins when both are ready, and a hang-up or error on it counts as a wake
    // too.
    if (count == 2 && fds[1].revents != 0) return 2;
    // Also reached on an error or hang-up of `fd`, which the caller's next read or write then
    // reports.
    return 1;
  }
}

int send_all(int fd, std::string_view data, int timeout_ms) {
  auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  std::size_t done = 0;
  while (done < data.size()) {
    // With MSG_NOSIGNAL a peer that has closed gives EPIPE instead of a SIGPIPE that could end the
    // process.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return errno;
    // Each wait gets only the remainder: with a limit of 1000 ms and 600 already spent, at most
    // 400.
    int w = wait_fd(fd, POLLOUT, remaining_ms(deadline, timeout_ms));
    if (w < 0) return errno;
    if (w == 0) return ETIMEDOUT;
  }
  return 0;
}

int recv_to_end(int fd, std::string& out, std::size_t limit, int timeout_ms) {
  auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  char buf[2048];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      // What `out` held on entry counts towards the limit. With a limit of 4096 and 3000 bytes
      // held, a chunk of 1097 gives EMSGSIZE and `out` keeps its 3000.
      if (out.size() + static_cast<std::size_t>(n) > limit) return EMSGSIZE;
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return errno;
    int w = wait_fd(fd, POLLIN, remaining_ms(deadline, timeout_ms));
    if (w < 0) return errno;
    if (w == 0) return ETIMEDOUT;
  }
}

int recv_exact(int fd, void* data, std::size_t size, int timeout_ms) {
  auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  auto* p = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::recv(fd, p + done, size - done, MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    // The peer closed before `size` bytes came; the first `done` bytes of `data` have been
    // overwritten by then.
    if (n == 0) return ECONNRESET;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return errno;
    int w = wait_fd(fd, POLLIN, remaining_ms(deadline, timeout_ms));
    if (w < 0) return errno;
    if (w == 0) return ETIMEDOUT;
  }
  return 0;
}

}  // namespace zub
