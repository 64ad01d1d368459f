/*
 * Connects the main window to the sessions' services: status pipes are read on a reader thread,
 * while the other operations run on the calling thread, mostly through srv_. The running sessions
 * srv_ knows of decide which pipes a poll reads. busy_ spans a poll from its start until fill_list
 * has shown the rows, which keeps polls from overlapping.
 */
#include "manager/monitor/mdownend.h"

#include <memory>

#include "platform/remote.h"
#include "platform/secret_buffer.h"
#include "zubsc/install_check.h"
#include "zubsc/verbs.h"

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

// Without closing, a reader under way goes on, and its rows can still arrive at fill_list.
void mdownend::reset() {
  if (closing) reader_.stop();
}

void mdownend::poll() {
  // Without a window nobody would see the rows.
  if (busy_ || closing || window_ == nullptr) return;
  // The callback runs on the reader thread, so it captures the window pointer alone and touches no
  // member. When start answers false, busy_ stays false and the next poll tries again.
  monitor_window* window = window_;
  // The states are those of the last refresh: the timer does not refresh them.
  busy_ = reader_.start(srv_.running_list(),
                        [window](status_rows rows) { window->post_rows(std::move(rows)); });
}

void mdownend::fill_list(status_rows rows) {
  if (window_ != nullptr) window_->show_rows(pane_order(std::move(rows)));
  // Cleared last, so that no new poll starts before these rows are shown.
  busy_ = false;
}

void mdownend::refresh_services() { srv_.refresh(); }

int mdownend::activate(const std::string& session) { return srv_.start(session.c_str()); }

int mdownend::deactivate(const std::string& session) { return srv_.stop(session.c_str()); }

int mdownend::install(const std::string& session, const std::string& program,
                      const std::string& config, const char* password,
                      bool start_automatically) {
  // Collects the reasons of a failure. It is freed on return, so the window must be done with it
  // when show_error_list returns.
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

int mdownend::current_state(const std::string& session) {
  return static_cast<int>(srv_.current_state(session.c_str()));
}

std::string mdownend::install_problem(const std::string& session, const std::string& program,
                                      const std::string& config, const char* password) {
  // As zubsc's install checks: with the password only when it is to be stored.
  const bool store = password != nullptr && *password != '\0';
  // Empty when no password is to be stored: the remote call below then sends "0" and an empty
  // input.
  const secret_buffer stored(store ? std::string_view(password) : std::string_view{});
  const std::string& computer = srv_.computer();
  if (!is_remote_computer(computer))
    return zub::install_problem(session, program, config, store ? &stored : nullptr);
  // The paths name files there: that computer's zubsc checks them, the password on ssh's
  // standard input.
  const remote_reply reply =
      remote_call(computer, {kInstallCheckVerb, session, program, config, store ? "1" : "0"},
                  stored.view());
  // A check that could not run is reported as a problem too, because the empty text would tell the
  // caller that nothing stands in the way.
  if (reply.code != ERROR_SUCCESS)
    return "the checks could not run on " + computer_name(computer) + ": " +
           remote_error_text(reply.code);
  return reply.fields.empty() ? std::string() : reply.fields.front();
}

downend::stale_passwords mdownend::stale_stored_passwords(
    const std::vector<std::string>& sessions, const std::string& config,
    std::string_view password) {
  // For three sessions, the first not installed, the second with a differing password and the
  // third with an unknown one, sure holds the second and unsure the third; a result other than
  // these two adds nothing.
  stale_passwords stale;
  for (const std::string& session : sessions) {
    if (srv_.state(session.c_str()) == srv_entry::not_installed) continue;
    switch (srv_.compare_stored_password(session.c_str(), config, password)) {
      case srv::stored_password::differs:
        stale.sure.push_back(session);
        break;
      case srv::stored_password::unknown:
        stale.unsure.push_back(session);
        break;
      default:
        break;
    }
  }
  return stale;
}

int mdownend::is_running(const std::string& session) const {
  return srv_.state(session.c_str()) == srv_entry::running ? 1 : 0;
}

// Compares with one state only: a running service answers 0 here, so asking whether a service
// exists at all takes is_running as well.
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
