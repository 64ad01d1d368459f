// "Another computer" for the tests of the remote layer: this machine reached with ssh through a
// test sshd on loopback (tests/support/sshd.h), whose zubsc keeps its state under a ZUB_ROOT of
// its own, and the per-user settings of the remote layer pointing there. The settings live in a
// per-user directory of the test (XDG_CONFIG_HOME), which programs the test runs inherit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/registry.h"
#include "platform/remote.h"
#include "tests/support/sshd.h"
#include "tests/support/temp_dir.h"

namespace zub::testing {

// Sets the remote layer's settings of the current user.
inline bool set_remote_settings(const std::string& ssh_command, const std::string& remote_zubsc) {
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, kRemoteSettingsKey, KEY_ALL_ACCESS, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  bool ok = reg_set_string(key, kSshCommandValue, ssh_command) == ERROR_SUCCESS &&
            reg_set_string(key, kRemoteZubscValue, remote_zubsc) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

class remote_computer {
 public:
  static constexpr const char* name = test::test_sshd::host;

  // Makes its files in `dir` and points the settings (with XDG_CONFIG_HOME under `dir`) at it.
  // With `with_server` the sshd runs, else only computers that cannot be reached are there.
  // The empty text on success, else why it cannot be had here.
  std::string start(const std::string& dir, bool with_server = true) {
    dir_ = dir;
    root_ = dir + "/remote-root";
    events_ = dir + "/remote-events.log";
    std::filesystem::create_directories(dir + "/ssh");
    std::filesystem::create_directories(root_);
    ::setenv("XDG_CONFIG_HOME", (dir + "/user").c_str(), 1);
    if (!sshd_.prepare(dir + "/ssh")) return sshd_.error();
    if (with_server && !sshd_.start()) return sshd_.error();
    const std::string script = dir + "/remote-zubsc";
    test::write_remote_zubsc(script, std::string(ZUB_BIN_DIR) + "/zubsc", root_, events_);
    if (!set_remote_settings(sshd_.ssh_command(), script)) return "the settings cannot be written";
    return {};
  }

  test::test_sshd& sshd() { return sshd_; }
  const std::string& root() const { return root_; }
  const std::string& events() const { return events_; }
  std::string event_text() const { return test::read_file(events_); }

 private:
  test::test_sshd sshd_;
  std::string dir_, root_, events_;
};

}  // namespace zub::testing
