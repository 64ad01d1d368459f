// The Session commands of the main window: which computer's services are shown, and the
// install, removal, start and stop of a session's agent service there, with the password a
// starting service waits for. Every call to the service layers runs off the GUI thread.
#include "manager/gui/tzubwindow.h"

#include <QMessageBox>
#include <QTimer>

#include <optional>

#include "manager/core/mgr_strings.h"
#include "manager/core/window_texts.h"
#include "manager/core/window_utils.h"
#include "manager/gui/password.h"
#include "manager/gui/tinstallremote.h"
#include "manager/gui/topenremote.h"
#include "manager/gui/zuberror.h"
#include "manager/monitor/service_password.h"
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
  Tinstallremote dialog(this, services_->computer());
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

password_answer_outcome TzubWindow::answer_password_request(const std::string& session,
                                                            std::set<std::string>& answered,
                                                            bool& given) {
  // Another computer's requests are an ssh call away: looked for and answered off the GUI
  // thread, like every other call there.
  const std::string computer = services_->computer();
  std::optional<password_request> request;
  run_off_gui_thread(
      [&] { request = pending_password_request(computer, session, answered); });
  if (!request) return password_answer_outcome::failed;
  answered.insert(request->id);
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
  // A service that did not accept the password asks again, and the user is asked again.
  if (answer.outcome == password_answer_outcome::rejected) answered.erase(request->id);
  if (answer.outcome != password_answer_outcome::answered) {
    show_error_text(IDS_UNABLE_TO_ACTIVATE, request->service + ": " + answer.text + "\n");
  }
  if (typed_one && answer.outcome == password_answer_outcome::answered) given = true;
  return answer.outcome;
}

void TzubWindow::ActivateSession(const std::string& session) {
  if (tree_view_.session_item(session) == nullptr) return;
  int started = 0;
  std::string events;
  // A service installed without a stored password asks for it while it starts; the manager
  // answers the request itself, as 'zubsc password' does, while the start waits.
  std::set<std::string> asked;
  bool given = false;
  bool asking = false;
  auto last = password_answer_outcome::failed;
  QTimer watch;
  connect(&watch, &QTimer::timeout, this, [&] {
    if (asking) return;
    asking = true;
    last = answer_password_request(session, asked, given);
    asking = false;
  });
  watch.start(password_watch_ms);
  run_off_gui_thread([&] {
    started = services_->activate(session);
    if (!started) events = service_event_lines(services_->computer(), session);
  });
  watch.stop();
  // A service that did not accept the password asks again also when the start has stopped
  // waiting meanwhile: the user is asked until it takes one or the question is cancelled.
  while (!started && !given && last == password_answer_outcome::rejected)
    last = answer_password_request(session, asked, given);
  if (!started && given) {
    // The password came after the start stopped waiting: the service goes on starting.
    run_off_gui_thread([this] { services_->refresh_services(); });
    started = services_->is_running(session);
  }
  if (started) {
    tree_view_.set_session_state(session, KIND_RUNNING, IMAGE_RUNNING);
    return;
  }
  // Why the service did not reach running, in the agent's own words.
  show_error_text(IDS_UNABLE_TO_ACTIVATE, activation_failure_text(services_->error_text(), events));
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
