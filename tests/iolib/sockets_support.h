// Helpers for the socket, selector, proxy and SSL tests: a recording error handler, a watchdog
// for the selector loop, and the shared support helpers (loopback sockets, temporary
// directories, child processes) under the names these tests use.
#pragma once

#include "iolib/eh.h"
#include "iolib/iocaddr.h"
#include "iolib/selector.h"
#include "tests/support/child_process.h"
#include "tests/support/shell.h"
#include "tests/support/sockets.h"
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
using test::fd_guard;
using test::free_port;
using test::local_port;
using test::loopback;
using test::loopback_listener;
using test::run_shell;
using test::send_all;
using test::set_receive_bound;
using test::temp_dir;
using test::wait_for_port;

// A blocking client connected to 127.0.0.1:port (fd -1 when nobody accepts).
inline fd_guard connect_loopback(uint16_t port) { return fd_guard(test::connect_loopback(port)); }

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
