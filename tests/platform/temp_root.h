// A temporary $ZUB_ROOT (and per-user directory) for one test, removed afterwards, plus helpers
// the service-layer tests share: running programs, waiting for a condition with a bound, and
// running a check as another user.
#pragma once

#include <gtest/gtest.h>
#include "tests/support/child_process.h"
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
using test::run_program;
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
  return test::run_in_child(check, true);
}

}  // namespace zub::testing
