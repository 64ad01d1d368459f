// A temporary $ZUB_ROOT (and per-user directory) for one test, removed afterwards, plus helpers
// the service-layer tests share: running programs, waiting for a condition with a bound, and
// running a check as another user.
#pragma once

#include <gtest/gtest.h>
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zub::testing {

using test::read_file;
using test::wait_until;

class temp_root_test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<test::temp_dir>("zub-root");
    root_ = dir_->path();
    ::setenv("ZUB_ROOT", root_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ + "/user").c_str(), 1);
  }
  void TearDown() override {
    dir_.reset();
    ::unsetenv("ZUB_ROOT");
    ::unsetenv("XDG_CONFIG_HOME");
  }

  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  std::unique_ptr<test::temp_dir> dir_;
  std::string root_;
};

// Runs `check` in a child process as the unprivileged user 65534; its exit status (0 = the
// check passed). Only possible when the tests run as root.
inline int run_as_other_user(const std::function<int()>& check) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    ::_exit(check());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

struct program_result {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a program with `input` on its standard input and collects its output. The program is
// killed when it has not finished within the bound.
inline program_result run_program(const std::vector<std::string>& args,
                                  const std::string& input = "",
                                  std::chrono::seconds limit = std::chrono::seconds(60)) {
  program_result result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return result;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      ::close(fd);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < input.size()) {
      ssize_t n = ::write(in_pipe[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(in_pipe[1]);
  });
  auto drain = [](int fd, std::string& to) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) to.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
  };
  std::thread out_reader(drain, out_pipe[0], std::ref(result.out));
  std::thread err_reader(drain, err_pipe[0], std::ref(result.err));
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  writer.join();
  out_reader.join();
  err_reader.join();
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace zub::testing
