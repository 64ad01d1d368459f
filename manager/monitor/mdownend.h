// The session monitor: the main window's downend on the service control back end (srv) of
// the computer it looks at, starting with this one, and on the status pipes of the sessions
// whose services run there.
//
// A poll reads the pipes on a reader thread (status_reader) unless one is under way already
// (the poll is then dropped, not queued); the rows go to the window's post_rows on that
// thread, and the window hands them back to fill_list on the GUI thread, which shows them and
// lets the next poll start. When the window cleans up (closing, then reset) and when the
// monitor goes, the reader is stopped and waited for.
//
// How the main window drives it (all on the GUI thread):
//  - Build it with the window's monitor_window: post_rows emits a queued signal whose slot
//    calls fill_list; show_rows fills the sessions pane; show_error_list runs the error list.
//    A monitor built without a window never polls (there is no pane to fill).
//  - After a configuration is opened or closed: set_sessions(its session names), then
//    refresh_services(). is_running and is_installed do not ask the computer: they answer
//    from the last refresh and this monitor's own starts, stops, installs and removals, so a
//    service that stopped on its own shows only after the next refresh.
//  - poll() from the 10-second timer and right after set_computer.
//  - Another computer: set_computer(name as typed; leading backslashes go, "." or this host's
//    name is this computer). 0 when it could not be opened (error_text says why; every session
//    then reads not installed); computer() is the name shown in the caption. The ssh settings
//    and the name rules are in platform/remote.h (remote_computer_problem checks a name
//    before any ssh runs). Each ssh call ends within 10 seconds, and a computer that does not
//    answer fails with ERROR_BAD_NETPATH, but the calls run on the calling thread: an
//    operation on another computer (several calls; start and stop also wait for the state)
//    holds the GUI thread that long.
//  - activate, deactivate, uninstall: 1 or 0, and error_text() for the window's own report.
//    current_state asks the computer now, and tells a pending start from a running service.
//  - install_problem before install: the checks of zubsc's install, run here for this computer
//    and by that computer's zubsc (its install-check verb) for another one.
//    install shows the error list itself (caption kUnableToInstallService) and answers 1 or 0;
//    its program and configuration paths name files on the target computer.
//  - Before deleting it: closing = true, then reset().
#pragma once

#include "manager/monitor/downend.h"
#include "manager/monitor/status_reader.h"
#include "svcctl/svcctl.h"

namespace zub {

class mdownend : public downend {
 public:
  // `window` (may be null: then there is nobody to poll for) must outlive the monitor;
  // `limits` bound the waits of a status-pipe read on this computer.
  explicit mdownend(monitor_window* window = nullptr, pipe_read_limits limits = {});
  ~mdownend() override;

  void reset() override;
  void poll() override;
  void fill_list(status_rows rows) override;
  void refresh_services() override;
  int activate(const std::string& session) override;
  int deactivate(const std::string& session) override;
  int install(const std::string& session, const std::string& program, const std::string& config,
              const char* password, bool start_automatically) override;
  int uninstall(const std::string& session) override;
  int current_state(const std::string& session) override;
  std::string install_problem(const std::string& session, const std::string& program,
                              const std::string& config, const char* password) override;
  stale_passwords stale_stored_passwords(const std::vector<std::string>& sessions,
                                         const std::string& config,
                                         std::string_view password) override;
  int is_running(const std::string& session) const override;
  int is_installed(const std::string& session) const override;
  int set_computer(const std::string& computer) override;
  std::string computer() const override;
  void set_sessions(const std::vector<std::string>& sessions) override;
  std::string error_text() const override;

  // True while a poll's reader is under way (until its rows reached fill_list).
  bool busy() const { return busy_; }
  srv& back_end() { return srv_; }

 private:
  srv srv_;
  monitor_window* window_;
  bool busy_ = false;
  status_reader reader_;
};

}  // namespace zub
