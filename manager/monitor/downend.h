// The main window's back end for everything that concerns the agent services: which sessions'
// services are installed or running on the computer the manager looks at, their start, stop,
// installation and removal, and the live connections of the running ones for the sessions
// pane. The main window holds it through this interface and never talks to the service
// control or the status pipes itself; the base answers "nothing known" and does nothing.
//
// Everything here runs on the GUI thread, except monitor_window::post_rows.
#pragma once

#include <openssl/bio.h>

#include <string>
#include <string_view>
#include <vector>

#include "manager/monitor/status_rows.h"

namespace zub {

// What the session monitor needs of the main window. The GUI implements it with its widgets;
// the tests with plain objects.
class monitor_window {
 public:
  virtual ~monitor_window() = default;
  // Called on the reader thread with one poll's rows. The window takes them to its own thread
  // (a queued signal) and hands them to downend::fill_list there; it must not block.
  virtual void post_rows(status_rows rows) = 0;
  // Replaces the sessions pane's items with `rows`, top to bottom.
  virtual void show_rows(const status_rows& rows) = 0;
  // Shows the error list under the string `caption` with the messages an operation wrote into
  // `messages`, and returns when it is closed.
  virtual void show_error_list(int caption, BIO* messages) = 0;
};

// String-table caption of the error list of a failed installation.
inline constexpr int kUnableToInstallService = 4027;

class downend {
 public:
  virtual ~downend() = default;

  // Called before a configuration is replaced or closed, and when the main window cleans up.
  virtual void reset() {}
  // Asks for the live connections of the running sessions (the ten-second timer, and after a
  // computer was opened).
  virtual void poll() {}
  // The rows of a poll, on the GUI thread: into the sessions pane.
  virtual void fill_list(status_rows /*rows*/) {}
  // Re-reads the state of every session's service.
  virtual void refresh_services() {}
  // Start, stop, install and remove the agent service of a session: 1 on success, else 0.
  virtual int activate(const std::string& /*session*/) { return 0; }
  virtual int deactivate(const std::string& /*session*/) { return 0; }
  // `password` is the configuration's password when it is to be stored, else the empty text.
  virtual int install(const std::string& /*session*/, const std::string& /*program*/,
                      const std::string& /*config*/, const char* /*password*/,
                      bool /*start_automatically*/) {
    return 0;
  }
  virtual int uninstall(const std::string& /*session*/) { return 0; }
  // The service's current state, asked now (SERVICE_STOPPED .. SERVICE_PAUSED; a pending
  // start is not running); 0 when it is not installed or cannot be read.
  virtual int current_state(const std::string& /*session*/) { return 0; }
  // Why installing the session's service with these paths would give a service that cannot
  // work, as zubsc's install finds it on the computer that is to get the service: the program
  // or the configuration file missing there and, when `password` is to be stored, a password
  // that does not open the file or a session or object the file does not hold. Empty when
  // nothing stands in the way.
  virtual std::string install_problem(const std::string& /*session*/,
                                      const std::string& /*program*/,
                                      const std::string& /*config*/,
                                      const char* /*password*/) {
    return {};
  }
  // The sessions among `sessions` whose service on the computer runs the configuration file
  // `config` with a stored password other than `password` (the file's new one): `sure` where
  // the stored password was compared, `unsure` where it cannot be read from here (another
  // computer's store) and one may be stored.
  struct stale_passwords {
    std::vector<std::string> sure;
    std::vector<std::string> unsure;
  };
  virtual stale_passwords stale_stored_passwords(const std::vector<std::string>& /*sessions*/,
                                                 const std::string& /*config*/,
                                                 std::string_view /*password*/) {
    return {};
  }
  virtual int is_running(const std::string& /*session*/) const { return 0; }
  virtual int is_installed(const std::string& /*session*/) const { return 0; }
  // Makes another computer the one whose services are shown; 1 when it could be reached.
  virtual int set_computer(const std::string& /*computer*/) { return 0; }
  // The computer whose services are shown ("." for this one).
  virtual std::string computer() const { return {}; }
  // The sessions of the open configuration (empty when none is open).
  virtual void set_sessions(const std::vector<std::string>& /*sessions*/) {}
  // Why the latest start, stop, install, removal or opening of a computer failed.
  virtual std::string error_text() const { return {}; }

  // Set when the main window cleans up, just before it deletes its monitor (and calls reset).
  bool closing = false;
};

}  // namespace zub
