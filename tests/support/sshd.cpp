/*
 * Runs a private OpenSSH server on a loopback port and builds the client files that reach it.
 * prepare() comes first: it sets the directory every other path is built from and makes the keys,
 * the ssh wrapper and an empty client configuration. start() then tries run_server() on fresh
 * ports until one listens, and each success adds a host block to that configuration. Failures of
 * either step go through failed(), which keeps the text for error() and makes the test or the
 * program fail.
 */
#include "tests/support/sshd.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/shell.h"
#include "tests/support/sockets.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_run.h"

namespace zub::test {

namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";

// The server's AllowUsers and the client's User both come from here, so the login name and the one
// let in cannot differ.
std::string user_name() {
  const passwd* pw = ::getpwuid(::geteuid());
  return pw != nullptr ? pw->pw_name : "root";
}

void make_executable(const std::string& path, const std::string& text) {
  write_file(path, text);
  ::chmod(path.c_str(), 0755);
}

// The run's marker for the sessions of the server.
std::string run_setting() {
  // The leading blank and the quotes let this follow SHLVL=2 on the same SetEnv line; outside a
  // run nothing is added.
  if (run_dir().empty()) return {};
  return " \"" + std::string(run_variable) + "=" + run_dir() + "\"";
}

// Ends the program with a failure, whatever its test made of the missing server: a test that
// skips would otherwise pass the run without having tested anything.
void fail_at_exit() { std::_Exit(1); }

}  // namespace

bool test_sshd::failed(const std::string& error) {
  error_ = error;
  const std::string text = "the test's own sshd cannot run: " + error_ +
                           "\nThe test needs it; this is a failure, not a skip.";
  // Without a running GoogleTest test ADD_FAILURE has nothing to attach to, so the exit handler
  // forces status 1 even when main returns 0.
  if (::testing::UnitTest::GetInstance()->current_test_info() != nullptr) {
    ADD_FAILURE() << text;
  } else {
    std::fprintf(stderr, "FAIL: %s\n", text.c_str());
    std::atexit(fail_at_exit);
  }
  return false;
}

bool test_sshd::start() {
  if (::access(kSshd, X_OK) != 0)
    return failed(std::string(kSshd) + " is missing: install openssh-server (scripts/setup.sh)");
  // The port is chosen free but may be taken before sshd binds it: a few tries.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // A failed try has already stopped its server and written no host block, so the next one
    // starts over with another port.
    if (run_server()) return true;
  }
  return failed(error_);
}

bool test_sshd::prepare(const std::string& dir) {
  dir_ = dir;
  const std::string keygen = "ssh-keygen -q -t ed25519 -N '' -f ";
  // Both calls replace the same log, but the second runs only if the first succeeded, so the log
  // read below belongs to the call that failed.
  if (!run_shell(keygen + shell_quote(dir_ + "/host_key"), dir_ + "/keygen.log") ||
      !run_shell(keygen + shell_quote(dir_ + "/user_key"), dir_ + "/keygen.log")) {
    return failed("ssh-keygen failed: " + read_file(dir_ + "/keygen.log"));
  }
  write_file(dir_ + "/authorized_keys", read_file(dir_ + "/user_key.pub"));
  // "$*" joins the arguments into one log line, which is what calls() splits on, while "$@" hands
  // them to ssh unchanged. The exec makes ssh's exit status the wrapper's own.
  make_executable(dir_ + "/ssh-noting",
                  "#!/bin/sh\n"
                  "echo \"$*\" >> " + shell_quote(calls_log()) + "\n"
                  "exec ssh \"$@\"\n");
  write_file(calls_log(), "");
  write_file(dir_ + "/ssh_config", "");
  return true;
}

bool test_sshd::run_server() {
  port_ = free_port();
  const std::string config = dir_ + "/sshd_config";
  write_file(config,
             "Port " + std::to_string(port_) + "\n"
             "ListenAddress 127.0.0.1\n"
             "HostKey " + dir_ + "/host_key\n"
             "AuthorizedKeysFile " + dir_ + "/authorized_keys\n"
             "AllowUsers " + user_name() + "\n"
             "PidFile none\n"
             "StrictModes no\n"
             "UsePAM no\n"
             "PasswordAuthentication no\n"
             "KbdInteractiveAuthentication no\n"
             "PermitRootLogin prohibit-password\n"
             "PrintMotd no\n"
             "PrintLastLog no\n"
             // The user's shell must not read its start-up files (bash does for commands that
             // come over ssh unless it is nested): they belong to the machine, not the test.
             // What runs on the other computer belongs to the test's run, which ends it.
             "SetEnv SHLVL=2" + run_setting() + "\n"
             "LogLevel ERROR\n");
  std::vector<std::string> argv;
  if (::geteuid() == 0) {
    // The mount namespace is entered before /run is covered, so the tmpfs is seen only by this
    // process and its children. The last exec replaces the shell with sshd, leaving no shell in
    // between when the server is killed.
    argv = {"unshare", "-m", "sh", "-c",
            "mount -t tmpfs -o mode=0755 zubtest /run && mkdir -m 0755 /run/sshd && exec " +
                std::string(kSshd) + " -D -e -f " + shell_quote(config)};
  } else {
    argv = {kSshd, "-D", "-e", "-f", config};
  }
  const std::string log = dir_ + "/sshd.log";
  server_.start(argv, log);
  // The log is read into the error before the next try, which uses the same path.
  if (!wait_for_port(port_, 10)) {
    error_ = "sshd did not listen on port " + std::to_string(port_) + ": " + read_file(log);
    server_.kill_now();
    return false;
  }
  std::string host_key = read_file(dir_ + "/host_key.pub");
  // Cuts at the second blank, dropping the key's comment: "ssh-ed25519 KEY me@box" has blanks at
  // 11 and 15, so the first 15 characters, "ssh-ed25519 KEY", remain.
  host_key = host_key.substr(0, host_key.find(' ', host_key.find(' ') + 1));
  write_file(dir_ + "/known_hosts",
             "[127.0.0.1]:" + std::to_string(port_) + " " + host_key + "\n");
  add_host(host, port_);
  return true;
}

void test_sshd::add_host(const std::string& name, int port) {
  const std::string block = "Host " + name + "\n"
                            "  HostName 127.0.0.1\n"
                            "  Port " + std::to_string(port) + "\n"
                            "  User " + user_name() + "\n"
                            "  IdentityFile " + dir_ + "/user_key\n"
                            "  IdentitiesOnly yes\n"
                            "  UserKnownHostsFile " + dir_ + "/known_hosts\n"
                            "  GlobalKnownHostsFile /dev/null\n"
                            "  StrictHostKeyChecking yes\n"
                            "  BatchMode yes\n";
  // Blocks are appended, and ssh takes the first value it finds for a setting, so a second block
  // under the same name does not override the first.
  write_file(dir_ + "/ssh_config", read_file(dir_ + "/ssh_config") + block);
}

std::vector<std::string> test_sshd::calls() const { return lines_of(read_file(calls_log())); }

void write_remote_zubsc(const std::string& script, const std::string& zubsc,
                        const std::string& root, const std::string& events) {
  make_executable(script, "#!/bin/sh\n"
                          "ZUB_ROOT=" + shell_quote(root) + " ZUB_EVENTLOG=" +
                              shell_quote(events) + " exec " + shell_quote(zubsc) +
                              " \"$@\"\n");
}

}  // namespace zub::test
