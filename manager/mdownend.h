// The session monitor: the main window's downend on the service control back end (srv) of
// the computer it looks at, starting with this one, and on the status pipes of the sessions
// whose services run there.
//
// A poll reads the pipes on a reader thread (status_reader) unless one is under way already
// (the poll is then dropped, not queued); the rows go to the window's post_rows on that
// thread, and the window hands them back to fill_list on the GUI thread, which shows them and
// lets the next poll start. When the window cleans up (closing, then reset) and when the
// monitor goes, the reader is stopped and waited for.
#pragma once

#include "manager/downend.h"
#include "manager/status_reader.h"
#include "manager/svcctl.h"

namespace zub {

class mdownend : public downend {
 public:
  // `window` (may be null: the rows of a poll are then dropped) must outlive the monitor.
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
