// Helpers for the socket, selector, proxy and SSL tests: a recording error handler,
// loopback sockets on free ports, temporary directories and child processes that are
// always cleaned up.
#pragma once

#include "iolib/eh.h"
#include "iolib/iocaddr.h"
#include "iolib/selector.h"
#include "tests/support/child_process.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zub::testing {

using test::child_process;
using test::run_shell;
using test::temp_dir;

// Collects every report as one formatted text.
class recording_eh : public eh {
 public:
  void report(const char*, const char* format, va_list args) override {
    auto text = ehvformat(format, args);
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(text ? text.get() : "");
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  bool saw(const std::string& text) const {
    for (const auto& line : lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  std::string all() const {
    std::string joined;
    for (const auto& line : lines()) joined += line;
    return joined;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

struct fd_guard {
  int fd = -1;
  explicit fd_guard(int f = -1) : fd(f) {}
  ~fd_guard() { reset(); }
  fd_guard(const fd_guard&) = delete;
  fd_guard& operator=(const fd_guard&) = delete;
  fd_guard(fd_guard&& o) noexcept : fd(o.fd) { o.fd = -1; }
  fd_guard& operator=(fd_guard&& o) noexcept {
    if (this != &o) {
      reset();
      fd = o.release();
    }
    return *this;
  }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

inline sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

inline uint16_t local_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// A blocking socket bound to 127.0.0.1 on a free port, listening unless told otherwise.
inline fd_guard loopback_listener(uint16_t* port, bool listening = true) {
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

// A port that was free a moment ago, for programs that must be told their port.
inline uint16_t free_port() {
  uint16_t port = 0;
  fd_guard s = loopback_listener(&port, false);
  return port;
}

// A blocking client connected to 127.0.0.1:port, or -1.
inline fd_guard connect_loopback(uint16_t port) {
  fd_guard c(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a = loopback(port);
  if (::connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) c.reset();
  return c;
}

// Waits for a readable socket with a bound, so a broken peer fails a test, never hangs it.
inline void set_receive_bound(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

inline bool send_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Polls until a TCP port on loopback accepts connections, for at most `seconds`.
inline bool wait_for_port(uint16_t port, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (connect_loopback(port).fd >= 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

inline iocinetaddr loopback_address(const ehstub* stub, uint16_t port) {
  return iocinetaddr(stub, "127.0.0.1", std::to_string(port).c_str());
}

// Stops the selector from another thread if `run` has not returned within the bound, so a
// broken loop fails the test instead of hanging it.
class watchdog {
 public:
  watchdog(selector& s, int seconds)
      : thread_([this, &s, seconds] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
            fired_ = true;
            s.stop();
          }
        }) {}
  ~watchdog() { finish(); }
  void finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool fired() {
    finish();
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

// Runs the selector until it has no handle left, stopped by the watchdog after `seconds`.
// True when the loop ended by itself.
inline bool run_bounded(selector& s, int seconds) {
  watchdog guard(s, seconds);
  s.run();
  return !guard.fired();
}

}  // namespace zub::testing
