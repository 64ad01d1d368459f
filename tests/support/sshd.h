// Another computer for the tests: this machine reached through an OpenSSH server of the test's
// own on a loopback port, with a test host key, letting in the current user with a test key.
// Nothing of the system's ssh setup is read or changed: the server runs with its own
// configuration (-f), the client with its own (-F) and its own known-hosts file.
//
// As root, sshd needs its privilege-separation directory /run/sshd: it runs in a mount
// namespace of its own in which /run is a fresh tmpfs holding that directory, so the machine's
// /run stays as it is.
#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace zub::test {

class test_sshd {
 public:
  // The host name under which the client configuration reaches this server.
  static constexpr const char* host = "zubremote";

  // A step that cannot be done here is a missing prerequisite, never a reason to skip: besides
  // answering false, it fails the running GoogleTest test, or (in a program of another
  // framework) says so on standard error and makes the program's exit status a failure.

  // Makes the keys, the ssh wrapper and an empty client configuration in `dir` (enough for
  // tests of computers that cannot be reached); false, with error() saying why, on failure.
  bool prepare(const std::string& dir);
  // Starts sshd (after prepare) and adds `host` to the client configuration. False, with
  // error() saying why, when it cannot run here.
  bool start();
  const std::string& error() const { return error_; }
  int port() const { return port_; }

  // Adds a host name to the client configuration that leads to another loopback port (one
  // where nothing listens, or a server that never answers).
  void add_host(const std::string& name, int port);

  // The ssh command for the remote layer's settings: a wrapper that notes every command line
  // it is given in calls_log(), then runs ssh with the test's client configuration.
  std::string ssh_command() const { return dir_ + "/ssh-noting -F " + dir_ + "/ssh_config"; }
  std::string calls_log() const { return dir_ + "/ssh-calls.log"; }
  // The command lines ssh was given so far, one per call (words separated by blanks).
  std::vector<std::string> calls() const;

 private:
  bool run_server();
  // Reports the failure as above; always false.
  bool failed(const std::string& error);

  std::string dir_, error_;
  int port_ = 0;
  child_process server_;
};

// Writes an executable script that runs `zubsc` with ZUB_ROOT and ZUB_EVENTLOG set: the zubsc of
// "another computer" whose state lives in `root`.
void write_remote_zubsc(const std::string& script, const std::string& zubsc,
                        const std::string& root, const std::string& events);

}  // namespace zub::test
