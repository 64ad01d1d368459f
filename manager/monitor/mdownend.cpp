#include "manager/monitor/mdownend.h"

#include <memory>

namespace zub {

namespace {

struct bio_free {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

}  // namespace

mdownend::mdownend(monitor_window* window, pipe_read_limits limits)
    : window_(window), reader_(limits) {
  set_computer(".");
}

// The reader is stopped and waited for before the back end and the window's pointer go.
mdownend::~mdownend() { reader_.stop(); }

void mdownend::reset() {
  if (closing) reader_.stop();
}

void mdownend::poll() {
  // Without a window nobody would see the rows.
  if (busy_ || closing || window_ == nullptr) return;
  monitor_window* window = window_;
  // The states are those of the last refresh: the timer does not refresh them.
  busy_ = reader_.start(srv_.running_list(),
                        [window](status_rows rows) { window->post_rows(std::move(rows)); });
}

void mdownend::fill_list(status_rows rows) {
  if (window_ != nullptr) window_->show_rows(pane_order(std::move(rows)));
  busy_ = false;
}

void mdownend::refresh_services() { srv_.refresh(); }

int mdownend::activate(const std::string& session) { return srv_.start(session.c_str()); }

int mdownend::deactivate(const std::string& session) { return srv_.stop(session.c_str()); }

int mdownend::install(const std::string& session, const std::string& program,
                      const std::string& config, const char* password,
                      bool start_automatically) {
  std::unique_ptr<BIO, bio_free> messages(BIO_new(BIO_s_mem()));
  if (!messages) return 0;
  int installed = srv_.install(messages.get(), session.c_str(), program.c_str(), config.c_str(),
                               password == nullptr ? "" : password, start_automatically ? 1 : 0);
  if (!installed && window_ != nullptr) {
    window_->show_error_list(kUnableToInstallService, messages.get());
  }
  return installed;
}

int mdownend::uninstall(const std::string& session) { return srv_.uninstall(session.c_str()); }

int mdownend::is_running(const std::string& session) const {
  return srv_.state(session.c_str()) == srv_entry::running ? 1 : 0;
}

int mdownend::is_installed(const std::string& session) const {
  return srv_.state(session.c_str()) == srv_entry::installed ? 1 : 0;
}

int mdownend::set_computer(const std::string& computer) {
  return srv_.set_computer(computer.c_str());
}

std::string mdownend::computer() const { return srv_.computer(); }

void mdownend::set_sessions(const std::vector<std::string>& sessions) {
  srv_.clear();
  for (const std::string& session : sessions) srv_.add(session.c_str());
}

std::string mdownend::error_text() const { return srv_.error_text(); }

}  // namespace zub
