// The Session commands of the main window: which computer's services are shown, and the
// install, removal, start and stop of a session's agent service there, with the password a
// starting service waits for. Every call to the service layers runs off the GUI thread.
#include "manager/gui/tzubwindow.h"

#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "manager/core/mgr_strings.h"
#include "manager/core/window_texts.h"
#include "manager/core/window_utils.h"
#include "manager/gui/password.h"
#include "manager/gui/tinstallremote.h"
#include "manager/gui/topenremote.h"
#include "manager/gui/zuberror.h"
#include "manager/monitor/service_password.h"
#include "platform/scm.h"
#include "platform/winerror.h"
#include "svcctl/service_events.h"

namespace zub {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

void TzubWindow::report_service_failure(int message) {
  QString text = q(normalise_line_ends(load_string(message)));
  if (const std::string why = services_->error_text(); !why.empty())
    text += "\n\n" + q(why);
  QMessageBox box(QMessageBox::Critical, load_string(IDS_ERROR), text, QMessageBox::Ok, this);
  box.setObjectName("serviceError");
  box.exec();
}

void TzubWindow::open_computer(const std::string& computer) {
  int opened = 0;
  run_off_gui_thread([this, &computer, &opened] { opened = services_->set_computer(computer); });
  BuildTree();
  services_->poll();
  UpdateTitle();
  if (!opened) {
    // The tree shows every session as not installed: say that the computer did not answer
    // rather than let that pass for the truth.
    show_error_text(IDS_UNABLE_TO_OPEN_COMPUTER,
                    services_->computer() + ": " + services_->error_text() + "\n");
  }
}

void TzubWindow::CmOpenLocal() { open_computer("."); }

void TzubWindow::CmOpenRemote() {
  Topenremote dialog(this);
  if (dialog.exec() == QDialog::Accepted) open_computer(dialog.GetData());
}

void TzubWindow::CmInstallService() {
  std::string session;
  if (GetSelectedItem(session) != KIND_SESSION) return;
  if (doc_.modified() || doc_.path().empty()) {
    // The service reads the file on disk: a session it is to run must be saved there first,
    // and a save that fails (or is not wanted) installs nothing.
    QMessageBox ask(QMessageBox::Question, load_string(IDS_ARE_YOU_SURE),
                    q(normalise_line_ends(load_string(IDS_SAVE_BEFORE_INSTALL))),
                    QMessageBox::Yes | QMessageBox::Cancel, this);
    ask.setObjectName("installQuestion");
    ask.setDefaultButton(QMessageBox::Yes);
    if (ask.exec() != QMessageBox::Yes || !save_with_path(false)) return;
  }
  // The service does not run in the manager's folder: the file by its whole path.
  std::error_code error;
  const std::filesystem::path whole = std::filesystem::absolute(doc_.path(), error);
  Tinstallremote dialog(this, services_->computer(), error ? doc_.path() : whole.string());
  // zubsc's install checks, on the computer that is to get the service.
  dialog.check_with([&](const TinstallremoteXfer& choice) {
    std::string problem;
    run_off_gui_thread([&] {
      problem = services_->install_problem(session, choice.program, choice.config,
                                           choice.store_password ? doc_.password() : nullptr);
    });
    return problem;
  });
  if (dialog.exec() != QDialog::Accepted) return;
  const TinstallremoteXfer choice = dialog.GetData();
  const char* password = choice.store_password ? doc_.password() : "";
  int installed = 0;
  run_off_gui_thread([&] {
    installed = services_->install(session, choice.program, choice.config, password,
                                   choice.start_automatically);
    services_->refresh_services();
  });
  if (installed)
    tree_view_.set_session_state(session, KIND_INSTALLED, IMAGE_INSTALLED);
  else
    BuildTree();
}

void TzubWindow::CmRemoveService() {
  std::string session;
  if (GetSelectedItem(session) != KIND_INSTALLED) return;
  if (!ask_no_default("removeQuestion", remove_service_question(session, services_->computer()),
                      this))
    return;
  int removed = 0;
  run_off_gui_thread([&] { removed = services_->uninstall(session); });
  if (removed) {
    tree_view_.set_session_state(session, KIND_SESSION, IMAGE_SESSION);
    run_off_gui_thread([this] { services_->refresh_services(); });
    return;
  }
  report_service_failure(IDS_UNABLE_TO_UNINSTALL);
  run_off_gui_thread([this] { services_->refresh_services(); });
  BuildTree();
}

void TzubWindow::CmActivate() {
  std::string session;
  if (GetSelectedItem(session) != KIND_INSTALLED) return;
  if (doc_.modified()) {
    // The agent reads the file: what it is to run must be saved first, and a save that
    // fails stops the activation.
    QMessageBox ask(QMessageBox::Question, load_string(IDS_ARE_YOU_SURE),
                    q(normalise_line_ends(load_string(IDS_SAVE_BEFORE_ACTIVATION))),
                    QMessageBox::Yes | QMessageBox::No, this);
    ask.setObjectName("activateQuestion");
    ask.setDefaultButton(QMessageBox::Yes);
    if (ask.exec() == QMessageBox::Yes && !save_with_path(false)) return;
  }
  ActivateSession(session);
}

void TzubWindow::answer_password_request(const std::string& session, start_answers& answers) {
  // Another computer's requests are an ssh call away: looked for and answered off the GUI
  // thread, like every other call there.
  const std::string computer = services_->computer();
  std::optional<password_request> request;
  run_off_gui_thread(
      [&] { request = pending_password_request(computer, session, answers.asked); });
  if (!request) return;
  answers.asked.insert(request->id);
  password dialog(this);
  dialog.setObjectName("servicePassword");
  dialog.setWindowTitle(QString::fromStdString(request->caption + " - " + session));
  const bool typed_one = dialog.exec() == QDialog::Accepted;
  const secret_buffer typed(typed_one ? dialog.GetPassword() : std::string_view{});
  dialog.wipe();
  // Cancel is an answer too: the service stops waiting and ends its start.
  password_answer answer;
  run_off_gui_thread([&] {
    answer = answer_service_password(computer, *request, typed_one ? &typed : nullptr);
  });
  switch (answer.outcome) {
    case password_answer_outcome::answered:
      if (!typed_one) answers.cancelled = true;
      return;
    case password_answer_outcome::rejected: {
      // It asks again (on another computer under the same id): the user is asked again.
      answers.asked.erase(request->id);
      QMessageBox refused(QMessageBox::Warning, load_string(IDS_ERROR),
                          q(password_refused_text(request->service)), QMessageBox::Ok, this);
      refused.setObjectName("passwordRefused");
      refused.exec();
      return;
    }
    case password_answer_outcome::failed:
      // A password that did not reach the service leaves its request waiting: asked again.
      if (typed_one) answers.asked.erase(request->id);
      show_error_text(IDS_UNABLE_TO_ACTIVATE, request->service + ": " + answer.text + "\n");
      return;
  }
}

int TzubWindow::follow_start(const std::string& session, start_answers& answers) {
  // The start's wait is over, not necessarily the start: a service still starting that asks
  // for its password is answered until it runs, stops or is cancelled, and one that is busy
  // otherwise is watched a while longer.
  const std::string computer = services_->computer();
  auto quiet_since = std::chrono::steady_clock::now();
  for (bool first = true;; first = false) {
    int state = 0;
    bool asks = false;
    run_off_gui_thread([&] {
      if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(password_watch_ms));
      state = services_->current_state(session);
      if (state == SERVICE_START_PENDING && !answers.cancelled)
        asks = pending_password_request(computer, session, answers.asked).has_value();
    });
    if (state != SERVICE_START_PENDING) return state;
    if (asks) {
      answer_password_request(session, answers);
      quiet_since = std::chrono::steady_clock::now();
      continue;
    }
    if (std::chrono::steady_clock::now() - quiet_since > start_follow_limit) return state;
  }
}

void TzubWindow::ActivateSession(const std::string& session) {
  if (tree_view_.session_item(session) == nullptr) return;
  // A service installed without a stored password asks for it while it starts; the manager
  // answers the request itself, as 'zubsc password' does, while the start waits and after.
  start_answers answers;
  bool asking = false;
  QTimer watch;
  connect(&watch, &QTimer::timeout, this, [&] {
    if (asking) return;
    asking = true;
    answer_password_request(session, answers);
    asking = false;
  });
  watch.start(password_watch_ms);
  std::string why;
  run_off_gui_thread([&] {
    if (!services_->activate(session)) why = services_->error_text();
  });
  watch.stop();
  // What the service is now, not what the start's wait saw, is what the tree shows.
  const int state = follow_start(session, answers);
  std::string events;
  run_off_gui_thread([&] {
    if (state != SERVICE_RUNNING && state != SERVICE_START_PENDING && !answers.cancelled)
      events = service_event_lines(services_->computer(), session);
    services_->refresh_services();
  });
  const tree_node shown = session_node(session, *services_);
  tree_view_.set_session_state(session, shown.kind, shown.image);
  if (state == SERVICE_RUNNING) return;
  if (answers.cancelled) {
    show_error_text(IDS_UNABLE_TO_ACTIVATE, start_cancelled_text(session) + "\n");
    return;
  }
  // Still starting without asking for anything: shown as the back end counts it (running).
  if (state == SERVICE_START_PENDING) return;
  // Why the service did not reach running, in the agent's own words.
  show_error_text(IDS_UNABLE_TO_ACTIVATE, activation_failure_text(why, events));
}

void TzubWindow::CmDeactivate() {
  std::string session;
  if (GetSelectedItem(session) != KIND_RUNNING) return;
  int stopped = 0;
  run_off_gui_thread([&] { stopped = services_->deactivate(session); });
  if (stopped)
    tree_view_.set_session_state(session, KIND_INSTALLED, IMAGE_INSTALLED);
  else
    report_service_failure(IDS_UNABLE_TO_DEACTIVATE);
}

}  // namespace zub
