// The Session commands and the sessions pane driven like a user drives them, against the real
// agents: a session installed as a service from the manager, activated, its live connection
// (curl through both agents) listed in the pane within one poll, deactivated and removed, the
// tree following every step; a start that fails and a save that fails; and the same on
// another computer reached with ssh through a test sshd (a service there that waits for its
// password among them), and one that never answers.
// Each test function runs as a test of its own (see CMakeLists.txt), so they run side by side.

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "manager/core/mgr_strings.h"
#include "manager/gui/tsdidecframe.h"
#include "manager/gui/tzubwindow.h"
#include "manager/monitor/mdownend.h"
#include "platform/askpass.h"
#include "platform/scm.h"
#include "platform/scmstate.h"
#include "svcctl/svcctl.h"
#include "tests/manager/gui/modal_script.h"
#include "tests/platform/remote_world.h"
#include "tests/support/agent_config.h"
#include "tests/support/child_process.h"
#include "tests/support/echo_server.h"
#include "tests/support/pki.h"
#include "tests/support/programs.h"
#include "tests/support/sockets.h"
#include "tests/support/temp_dir.h"

using namespace zub;
using zub::test::answer;
using zub::test::click;
using zub::test::modal_script;
using zub::test::type_text;

namespace {

#define RUN(script, command)                                       \
  do {                                                             \
    const bool ran = (script).run([&] { command; });               \
    QVERIFY2(ran, qPrintable((script).problems().join("\n")));     \
  } while (0)

const std::string bin_dir = ZUB_BIN_DIR;
const std::string password = "tunnel password";
const std::string server_session = "relay_s";
const std::string client_session = "relay_c";
const std::string server_subject = "/O=Zub Test/CN=server agent";
const std::string client_subject = "/O=Zub Test/CN=client agent";

QString q(const std::string& text) { return QString::fromStdString(text); }

test::child_result zubsc(const std::vector<std::string>& args, const std::string& input = "") {
  std::vector<std::string> argv{bin_dir + "/zubsc", "-t", "30"};
  argv.insert(argv.end(), args.begin(), args.end());
  test::child_options options;
  options.input = input;
  options.time_limit_seconds = 60;
  return test::run_child(argv, options);
}

// Ends and removes the session's service on the other computer unless the test did.
struct remote_service_cleanup {
  std::string session;
  bool needed = true;
  ~remote_service_cleanup() {
    if (!needed) return;
    zubsc({"-c", testing::remote_computer::name, "stop", service_name_for_session(session)});
    zubsc({"-c", testing::remote_computer::name, "remove", session});
  }
};

// Answers the install dialog: the agent program, the configuration, and whether the password
// is stored.
modal_script::step install_answers(const std::string& program, const std::string& config,
                                   bool store_password = true) {
  return [program, config, store_password](QWidget* w) {
    type_text(w, "id102", q(program));
    type_text(w, "id103", q(config));
    w->findChild<QCheckBox*>("id101")->setChecked(store_password);
    click(w, "id1");
  };
}

// The password question of a starting service: a password typed, or Esc (it has no Cancel
// button).
modal_script::step type_service_password(const std::string& typed) {
  return [typed](QWidget* w) {
    type_text(w, "id101", q(typed));
    click(w, "id1");
  };
}
// A wrong password, typed into the question that names the session.
modal_script::step wrong_password_for(const std::string& session) {
  return [session](QWidget* w) {
    QVERIFY(w->windowTitle().contains(q(session)));
    type_text(w, "id101", "not the password");
    click(w, "id1");
  };
}
void cancel_password(QWidget* w) {
  QMetaObject::invokeMethod(static_cast<QDialog*>(w), "reject", Qt::QueuedConnection);
}
// The service did not take the password: said so, before it is asked for again.
void password_refused(QWidget* w) {
  const QString text = static_cast<QMessageBox*>(w)->text();
  QVERIFY2(text.contains("did not accept the password"), qPrintable(text));
  answer(w, QMessageBox::Ok);
}
// A start the user cancelled is reported as that, not as the service's failure.
void start_cancelled(QWidget* w) {
  QCOMPARE(w->findChild<QLabel*>("id120")->text(), QString(load_string(IDS_UNABLE_TO_ACTIVATE)));
  const QString why = w->findChild<QPlainTextEdit*>("id101")->toPlainText();
  QVERIFY2(why.contains("was cancelled at the password question") &&
               !why.contains("service-specific"),
           qPrintable(why));
  click(w, "id1");
}

// A client program's connection through the client agent that stays open while the test
// holds the write end of its input: curl's telnet mode, which sends what it reads and prints
// what comes back.
class held_connection {
 public:
  bool open(const std::string& dir, int port) {
    fifo_ = dir + "/curl-input";
    output_ = dir + "/curl-output";
    ::unlink(fifo_.c_str());
    if (::mkfifo(fifo_.c_str(), 0600) != 0) return false;
    // Read and write: opening does not wait for curl, and curl sees no end of input.
    writer_ = ::open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
    if (writer_ < 0) return false;
    curl_.start({"curl", "--silent", "--no-buffer", "telnet://127.0.0.1:" + std::to_string(port)},
                output_, {}, fifo_);
    const std::string ping = "ping\n";
    return curl_.started() && ::write(writer_, ping.data(), ping.size()) == 5;
  }
  // True once the echo came back through both agents.
  bool echoed() const { return test::read_file(output_).find("ping") != std::string::npos; }
  void close() {
    curl_.kill_now();
    if (writer_ >= 0) ::close(writer_);
    writer_ = -1;
  }
  ~held_connection() { close(); }

 private:
  std::string fifo_, output_;
  int writer_ = -1;
  test::child_process curl_;
};

}  // namespace

class sessions_test : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<test::temp_dir> dir_;
  std::unique_ptr<TSDIDecFrame> frame_;
  std::unique_ptr<test::echo_server> echo_;
  std::string server_config_, client_config_;
  int server_port_ = 0, client_port_ = 0;
  std::vector<std::string> local_sessions_;  // whose services are removed after a test

  TzubWindow* window() const { return frame_->window_client(); }
  QTreeWidget* tree() const { return window()->tree(); }
  QTreeWidget* pane() const { return frame_->findChild<QTreeWidget*>("id102"); }
  void trigger(int id) { frame_->action(id)->trigger(); }

  QTreeWidgetItem* session_item(const std::string& session) const {
    QTreeWidgetItem* root = tree()->topLevelItem(0);
    QTreeWidgetItem* sessions = root ? root->child(0) : nullptr;
    for (int i = 0; sessions && i < sessions->childCount(); ++i)
      if (sessions->child(i)->text(0) == q(session)) return sessions->child(i);
    return nullptr;
  }
  int kind_of(const std::string& session) const {
    QTreeWidgetItem* item = session_item(session);
    return item ? item->data(0, TzubWindow::kind_role).toInt() : -1;
  }
  void select(const std::string& session) {
    QTreeWidgetItem* item = session_item(session);
    QVERIFY2(item, session.c_str());
    tree()->setCurrentItem(item);
  }

  void open_config(const std::string& config) {
    modal_script script;
    script.then("password", [](QWidget* w) {
      type_text(w, "id101", q(password));
      click(w, "id1");
    });
    RUN(script, window()->OpenConfigFile(config));
  }

  // Opens the other computer by the name typed in its dialog.
  void open_remote(const QString& typed) {
    modal_script script;
    script.then("Topenremote", [typed](QWidget* w) {
      type_text(w, "id101", typed);
      click(w, "id1");
    });
    RUN(script, trigger(CM_OPENREMOTE));
  }

  // The session's service installed from the manager on the computer it shows.
  void install_from_manager(const std::string& session, const std::string& program,
                            const std::string& config) {
    select(session);
    QVERIFY(frame_->action(CM_INSTALL)->isEnabled());
    modal_script script;
    script.then("Tinstallremote", install_answers(program, config));
    RUN(script, trigger(CM_INSTALL));
    QCOMPARE(kind_of(session), int(KIND_INSTALLED));
  }

  // Removes the session's service from the manager: asked first, No by default.
  void remove_from_manager(const std::string& session) {
    select(session);
    modal_script script;
    script.then("removeQuestion", [](QWidget* w) {
      auto* box = static_cast<QMessageBox*>(w);
      QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
      answer(w, QMessageBox::Yes);
    });
    RUN(script, trigger(CM_REMOVE));
    QCOMPARE(kind_of(session), int(KIND_SESSION));
  }

  // A local agent service installed and started with zubsc, as an operator would.
  void start_with_zubsc(const std::string& session, const std::string& program,
                        const std::string& config) {
    local_sessions_.push_back(session);
    test::child_result r =
        zubsc({"install", "-p", session, program, config}, password + "\n");
    QVERIFY2(r.exit_code == 0, (r.out + r.err).c_str());
    r = zubsc({"start", service_name_for_session(session)});
    QVERIFY2(r.exit_code == 0, (r.out + r.err + event_log()).c_str());
  }

  std::string event_log() const { return test::read_file(dir_->file("events.log")); }

  // Ends and removes every service of this computer the test made, whatever state it is in.
  void remove_local_services() {
    for (const std::string& session : local_sessions_) {
      const std::string service = service_name_for_session(session);
      zubsc({"stop", service});
      service_status_record record{};
      if (read_status_file(service, record) == 0 && status_process_alive(record))
        ::kill(record.pid, SIGKILL);
      zubsc({"remove", session});
    }
    local_sessions_.clear();
  }

  bool pane_shows(const std::string& session) const {
    for (int i = 0; i < pane()->topLevelItemCount(); ++i)
      if (pane()->topLevelItem(i)->text(1) == q(session)) return true;
    return false;
  }

 private slots:
  void initTestCase() {
    dir_ = std::make_unique<test::temp_dir>("zub-mgr-sessions");
    setenv("ZUB_ROOT", dir_->file("root").c_str(), 1);
    setenv("ZUB_EVENTLOG", dir_->file("events.log").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_->file("user").c_str(), 1);
    setenv("HOME", dir_->path().c_str(), 1);
    std::filesystem::create_directories(dir_->file("root"));
    QVERIFY(test::make_ca(dir_->path(), "ca", "/O=Zub Test/CN=Test CA"));
    echo_ = std::make_unique<test::echo_server>();
    server_port_ = test::free_port();
    client_port_ = test::free_port();
    std::string error;
    server_config_ = test::make_agent_config(
        {dir_->path(), "server", password, server_subject, server_session,
         static_cast<std::uint16_t>(server_port_), static_cast<std::uint16_t>(echo_->port()),
         "/O=Zub Test/CN=client*"},
        error);
    QVERIFY2(error.empty(), error.c_str());
    client_config_ = test::make_agent_config(
        {dir_->path(), "client", password, client_subject, client_session,
         static_cast<std::uint16_t>(client_port_), static_cast<std::uint16_t>(server_port_),
         "/O=Zub Test/CN=server*", {"-M"}, "mapped", 3},
        error);
    QVERIFY2(error.empty(), error.c_str());
  }

  void init() {
    frame_ = std::make_unique<TSDIDecFrame>(new TzubWindow, ZUB_BIN_DIR "/zubmgr");
    frame_->show_with_stored_state();
    window()->BuildTree();
    window()->UpdateTitle();
  }

  void cleanup() {
    frame_.reset();
    remove_local_services();
  }

  void cleanupTestCase() {
    echo_.reset();
    dir_.reset();
  }

  void a_session_is_installed_activated_watched_and_removed() {
    start_with_zubsc(server_session, bin_dir + "/zubss", server_config_);
    open_config(client_config_);
    QCOMPARE(kind_of(client_session), int(KIND_SESSION));
    local_sessions_.push_back(client_session);

    install_from_manager(client_session, bin_dir + "/zubcc", client_config_);
    QVERIFY(!frame_->action(CM_INSTALL)->isEnabled());
    QVERIFY(frame_->action(CM_REMOVE)->isEnabled());
    QVERIFY(!frame_->action(CM_DELETE)->isEnabled());

    trigger(CM_ACTIVATE);
    QCOMPARE(kind_of(client_session), int(KIND_RUNNING));
    QVERIFY(frame_->action(CM_DEACTIVATE)->isEnabled());
    QVERIFY(!frame_->action(CM_EDIT)->isEnabled());
    SERVICE_STATUS status = effective_status(service_name_for_session(client_session));
    QCOMPARE(status.current_state, DWORD(SERVICE_RUNNING));

    // A connection that curl holds through both agents shows within one poll. curl's start and
    // its connection through two sanitized agents take tens of seconds on a busy machine.
    held_connection curl;
    QVERIFY(curl.open(dir_->path(), client_port_));
    QTRY_VERIFY2_WITH_TIMEOUT(curl.echoed(), event_log().c_str(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(pane()->topLevelItemCount() == 1, TzubWindow::poll_period_ms + 3000);
    QTreeWidgetItem* row = pane()->topLevelItem(0);
    QCOMPARE(row->text(1), q(client_session));
    QCOMPARE(row->text(4), QString("data connection"));
    QCOMPARE(row->text(6), q(server_subject));
    QVERIFY(!row->text(0).isEmpty());
    QCOMPARE(row->text(8), QString("5"));  // "ping" and its line end, each way
    QCOMPARE(row->text(9), QString("5"));

    curl.close();
    trigger(CM_DEACTIVATE);
    QCOMPARE(kind_of(client_session), int(KIND_INSTALLED));
    status = effective_status(service_name_for_session(client_session));
    QCOMPARE(status.current_state, DWORD(SERVICE_STOPPED));
    // Opening the computer polls at once: no session runs, the pane empties.
    trigger(CM_OPENLOCAL);
    QTRY_COMPARE_WITH_TIMEOUT(pane()->topLevelItemCount(), 0, 10000);
    QCOMPARE(kind_of(client_session), int(KIND_INSTALLED));

    // Asked first: No keeps the service and its stored password.
    select(client_session);
    modal_script kept;
    kept.then("removeQuestion", [](QWidget* w) { answer(w, QMessageBox::No); });
    RUN(kept, trigger(CM_REMOVE));
    QCOMPARE(kind_of(client_session), int(KIND_INSTALLED));
    QCOMPARE(zubsc({"query", service_name_for_session(client_session)}).exit_code, 0);
    remove_from_manager(client_session);
    srv check;
    check.add(client_session.c_str());
    check.refresh();
    QCOMPARE(check.state(client_session.c_str()), 0);
  }

  // Installed without its password, the service asks for it when it starts: the manager asks
  // the user and answers. A password the service does not take is said so and asked again,
  // also after the start's own wait is over (the service then still waits); Cancel ends the
  // start and is reported as cancelled; the tree shows what the service is.
  void a_service_without_a_stored_password_gets_it_from_the_manager_data() {
    QTest::addColumn<int>("start_polls");
    QTest::newRow("within the start's wait") << 10;
    QTest::newRow("after the start's wait") << 1;
  }

  void a_service_without_a_stored_password_gets_it_from_the_manager() {
    QFETCH(int, start_polls);
    open_config(client_config_);
    local_sessions_.push_back(client_session);
    select(client_session);
    modal_script install;
    install.then("Tinstallremote", install_answers(bin_dir + "/zubcc", client_config_, false));
    RUN(install, trigger(CM_INSTALL));
    QCOMPARE(kind_of(client_session), int(KIND_INSTALLED));
    // One poll: the start's wait is over before the service asks.
    auto* monitor = dynamic_cast<mdownend*>(&window()->services());
    QVERIFY(monitor);
    monitor->back_end().set_wait(start_polls, 1000);
    const std::string service = service_name_for_session(client_session);

    select(client_session);
    modal_script cancelled;
    cancelled.then("servicePassword", type_service_password("not the password"))
        .then("passwordRefused", password_refused)
        .then("servicePassword", cancel_password)
        .then("zuberror", start_cancelled);
    RUN(cancelled, trigger(CM_ACTIVATE));
    QCOMPARE(kind_of(client_session), int(KIND_INSTALLED));
    QTRY_COMPARE_WITH_TIMEOUT(effective_status(service).current_state, DWORD(SERVICE_STOPPED),
                              20000);

    select(client_session);
    modal_script given;
    given
        .then("servicePassword", wrong_password_for(client_session))
        .then("passwordRefused", password_refused)
        .then("servicePassword", type_service_password(password));
    RUN(given, trigger(CM_ACTIVATE));
    QCOMPARE(effective_status(service).current_state, DWORD(SERVICE_RUNNING));
    QCOMPARE(kind_of(client_session), int(KIND_RUNNING));
    // Nothing is left waiting for an answer.
    std::vector<password_request> requests;
    QCOMPARE(list_password_requests(requests), DWORD(ERROR_SUCCESS));
    QVERIFY(requests.empty());
  }

  // A session made in the window with the session dialog's defaults, installed and started:
  // Install saves the file first and offers it (not the file installed last, nor that
  // install's stored password), refuses what zubsc's install refuses, says why a password
  // cannot be stored, and the session starts. A change of the file's password then names the
  // service whose stored password it leaves behind.
  void a_session_made_in_the_window_is_installed_from_its_saved_file_and_starts() {
    open_config(server_config_);
    local_sessions_.push_back(server_session);
    install_from_manager(server_session, bin_dir + "/zubss", server_config_);  // password stored

    const std::string config = dir_->file("fresh-client.zub");
    std::filesystem::copy_file(client_config_, config);
    open_config(config);
    const std::string fresh = "fresh";
    local_sessions_.push_back(fresh);
    const int local_port = test::free_port();
    {
      modal_script script;
      script.then("Tnewsession", [&](QWidget* w) {
        type_text(w, "id101", q(fresh));
        type_text(w, "id102", QString::number(local_port));
        type_text(w, "id103", "127.0.0.1");
        type_text(w, "id104", QString::number(server_port_));
        click(w, "id1");
      });
      RUN(script, trigger(CM_NEWSESSION));
    }
    QVERIFY(window()->document().modified());

    // The private-data store cannot take the password: a file stands where its folder is.
    const std::string secrets = dir_->file("root/secrets");
    std::filesystem::rename(secrets, secrets + ".kept");
    test::write_file(secrets, "in the way");
    select(fresh);
    modal_script first;
    first
        .then("installQuestion",
              [](QWidget* w) {
                auto* box = static_cast<QMessageBox*>(w);
                QCOMPARE(box->defaultButton(), box->button(QMessageBox::Yes));
                answer(w, QMessageBox::Yes);
              })
        .then("Tinstallremote",
              [&](QWidget* w) {
                QCOMPARE(w->findChild<QLineEdit*>("id103")->text(), q(config));
                QVERIFY(!w->findChild<QCheckBox*>("id101")->isChecked());
                QCOMPARE(w->findChild<QLineEdit*>("id102")->text(), q(bin_dir + "/zubss"));
                type_text(w, "id102", q(bin_dir + "/zubc"));
                w->findChild<QCheckBox*>("id101")->setChecked(true);
                click(w, "id1");
              })
        .then("refusal",
              [&](QWidget* box) {
                QCOMPARE(static_cast<QMessageBox*>(box)->text(),
                         q("Unable to install service: the program " + bin_dir +
                           "/zubc does not exist"));
                answer(box, QMessageBox::Ok);
              })
        .then("Tinstallremote",
              [&](QWidget* w) {
                type_text(w, "id102", q(bin_dir + "/zubcc"));
                type_text(w, "id103", q(server_config_));
                click(w, "id1");
              })
        .then("refusal",
              [&](QWidget* box) {
                const QString text = static_cast<QMessageBox*>(box)->text();
                QVERIFY2(text.endsWith(q("has no session " + fresh)), qPrintable(text));
                answer(box, QMessageBox::Ok);
              })
        .then("Tinstallremote",
              [&](QWidget* w) {
                type_text(w, "id103", q(config));
                click(w, "id1");
              })
        .then("zuberror", [&](QWidget* w) {
          QCOMPARE(w->findChild<QLabel*>("id120")->text(), QString(load_string(IDS_UNABLE_TO_INSTALL)));
          const QString why = w->findChild<QPlainTextEdit*>("id101")->toPlainText();
          QVERIFY2(why.contains(q("Unable to store the configuration password for " +
                                  service_name_for_session(fresh) + ": ")) &&
                       !why.contains("registry") && !why.contains("****"),
                   qPrintable(why));
          click(w, "id1");
        });
    RUN(first, trigger(CM_INSTALL));
    QCOMPARE(kind_of(fresh), int(KIND_SESSION));
    // Saved before the dialog came: the file holds the session.
    QVERIFY(!window()->document().modified());
    QCOMPARE(test::czub({"-f", config, "-z", password, "-session", "-list"}).out,
             client_session + "\n" + fresh + "\n");

    std::filesystem::remove(secrets);
    std::filesystem::rename(secrets + ".kept", secrets);
    select(fresh);
    modal_script again;
    again.then("Tinstallremote", [&](QWidget* w) {
      // The same file on the same computer: as entered last.
      QCOMPARE(w->findChild<QLineEdit*>("id103")->text(), q(config));
      QVERIFY(w->findChild<QCheckBox*>("id101")->isChecked());
      click(w, "id1");
    });
    RUN(again, trigger(CM_INSTALL));
    QCOMPARE(kind_of(fresh), int(KIND_INSTALLED));

    // Made with the dialog's defaults, it starts (with its stored password, without asking).
    select(fresh);
    trigger(CM_ACTIVATE);
    QVERIFY2(kind_of(fresh) == int(KIND_RUNNING), event_log().c_str());
    QCOMPARE(effective_status(service_name_for_session(fresh)).current_state,
             DWORD(SERVICE_RUNNING));
    select(fresh);
    trigger(CM_DEACTIVATE);
    QCOMPARE(kind_of(fresh), int(KIND_INSTALLED));

    modal_script changed;
    changed
        .then("password2",
              [](QWidget* w) {
                type_text(w, "id101", "another password");
                type_text(w, "id102", "another password");
                click(w, "id1");
              })
        .then("storedPasswords", [&](QWidget* w) {
          const QString text = static_cast<QMessageBox*>(w)->text();
          QVERIFY2(text.contains(q("no longer opens it: " + fresh + ".")), qPrintable(text));
          QVERIFY2(!text.contains(q(client_session)), qPrintable(text));
          answer(w, QMessageBox::Ok);
        });
    RUN(changed, trigger(CM_CHANGEPASSWORD));
    window()->document().close();
  }

  void failures_are_reported_and_a_failed_save_stops_activation() {
    // The configuration the service is given is not there: the agent stops at its start.
    const std::string moved = dir_->file("moved");
    std::filesystem::create_directories(moved);
    const std::string config = moved + "/client.zub";
    std::filesystem::copy_file(client_config_, config);
    open_config(config);
    local_sessions_.push_back(client_session);

    // Installed behind the manager's back: its own installation fails, the back end's error
    // list (shown from the worker that installs) names the step, and the tree then shows the
    // service that is there.
    test::child_result r =
        zubsc({"install", client_session, bin_dir + "/zubcc", client_config_});
    QVERIFY2(r.exit_code == 0, (r.out + r.err).c_str());
    select(client_session);
    modal_script exists;
    exists.then("Tinstallremote", install_answers(bin_dir + "/zubcc", client_config_))
        .then("zuberror", [](QWidget* w) {
          QCOMPARE(w->findChild<QLabel*>("id120")->text(),
                   QString(load_string(IDS_UNABLE_TO_INSTALL)));
          click(w, "id1");
        });
    RUN(exists, trigger(CM_INSTALL));
    QCOMPARE(kind_of(client_session), int(KIND_INSTALLED));
    remove_from_manager(client_session);

    // The configuration the service is given goes after the install.
    const std::string gone = dir_->file("gone.zub");
    std::filesystem::copy_file(client_config_, gone);
    install_from_manager(client_session, bin_dir + "/zubcc", gone);
    std::filesystem::remove(gone);

    select(client_session);
    modal_script failed;
    failed.then("zuberror", [](QWidget* w) {
      QCOMPARE(w->findChild<QLabel*>("id120")->text(), QString(load_string(IDS_UNABLE_TO_ACTIVATE)));
      const QString lines = w->findChild<QPlainTextEdit*>("id101")->toPlainText();
      QVERIFY2(lines.contains("latest event-log lines") && lines.contains("gone.zub"),
               qPrintable(lines));
      // The service stopped with an exit code of its own, which is named, not given as a number.
      QVERIFY2(lines.contains("the service has returned a service-specific error code"),
               qPrintable(lines));
      click(w, "id1");
    });
    RUN(failed, trigger(CM_ACTIVATE));
    QCOMPARE(kind_of(client_session), int(KIND_INSTALLED));

    // Unsaved changes and a file that cannot be written: nothing starts.
    partner_fields partner{"/CN=extra", "", "", ""};
    QVERIFY(window()->document().put_partner(client_session, partner));
    QVERIFY(window()->document().modified());
    std::filesystem::rename(moved, dir_->file("moved-away"));
    select(client_session);
    modal_script unsaved;
    unsaved.then("activateQuestion", [](QWidget* w) { answer(w, QMessageBox::Yes); })
        .then("zuberror", [](QWidget* w) {
          QCOMPARE(w->findChild<QLabel*>("id120")->text(), QString(load_string(IDS_UNABLE_TO_WRITE)));
          click(w, "id1");
        });
    const std::size_t lines_before = event_log().size();
    RUN(unsaved, trigger(CM_ACTIVATE));
    QCOMPARE(kind_of(client_session), int(KIND_INSTALLED));
    QCOMPARE(event_log().size(), lines_before);  // no start was tried
    window()->document().close();
  }

  void the_services_of_another_computer_are_reached_through_ssh() {
    testing::remote_computer remote;
    const std::string problem = remote.start(dir_->file("remote"));
    // The test sshd is installed by setup: a world that cannot start is a failure.
    if (!problem.empty()) QFAIL(problem.c_str());
    // What a failed test leaves on the other computer goes with it.
    remote_service_cleanup remote_services{server_session};

    open_config(server_config_);
    // Backslashes before the name are removed; the caption names the computer.
    open_remote(QString("\\\\") + testing::remote_computer::name);
    QVERIFY2(frame_->windowTitle().endsWith(QString(" - services of ") +
                                            testing::remote_computer::name),
             qPrintable(frame_->windowTitle()));
    QCOMPARE(kind_of(server_session), int(KIND_SESSION));

    // zubsc's install checks run there: a program that is not there is refused.
    select(server_session);
    modal_script missing;
    missing.then("Tinstallremote", install_answers(bin_dir + "/zubsss", server_config_))
        .then("refusal",
              [](QWidget* box) {
                const QString text = static_cast<QMessageBox*>(box)->text();
                QVERIFY2(text.contains(q(bin_dir + "/zubsss does not exist")), qPrintable(text));
                answer(box, QMessageBox::Ok);
              })
        .then("Tinstallremote", [](QWidget* w) { click(w, "id2"); });
    RUN(missing, trigger(CM_INSTALL));
    QCOMPARE(kind_of(server_session), int(KIND_SESSION));

    // The server agent as a service of the other computer, started there.
    install_from_manager(server_session, bin_dir + "/zubss", server_config_);
    trigger(CM_ACTIVATE);
    QVERIFY2(kind_of(server_session) == int(KIND_RUNNING), remote.event_text().c_str());
    // Nothing of it is on this computer.
    srv here;
    here.add(server_session.c_str());
    here.refresh();
    QCOMPARE(here.state(server_session.c_str()), 0);

    // The client agent here; the connection shows in the pane from the other computer's pipe.
    start_with_zubsc(client_session, bin_dir + "/zubcc", client_config_);
    held_connection curl;
    QVERIFY(curl.open(dir_->path(), client_port_));
    // Generous: every step of the other computer is an ssh login, slow on a loaded machine.
    QTRY_VERIFY2_WITH_TIMEOUT(curl.echoed(), (remote.event_text() + event_log()).c_str(), 90000);
    {  // Opening the computer again polls at once; the dialog offers the name typed last.
      modal_script script;
      script.then("Topenremote", [](QWidget* w) {
        QCOMPARE(w->findChild<QLineEdit*>("id101")->text(),
                 QString("\\\\") + testing::remote_computer::name);
        click(w, "id1");
      });
      RUN(script, trigger(CM_OPENREMOTE));
    }
    // A poll is an ssh call there, as slow as the logins above on a loaded machine.
    QTRY_VERIFY_WITH_TIMEOUT(pane_shows(server_session), 45000);
    QCOMPARE(pane()->topLevelItem(0)->text(6), q(client_subject));
    QCOMPARE(kind_of(server_session), int(KIND_RUNNING));
    curl.close();

    select(server_session);
    trigger(CM_DEACTIVATE);
    QCOMPARE(kind_of(server_session), int(KIND_INSTALLED));
    remove_from_manager(server_session);
    const test::child_result listed =
        zubsc({"-c", testing::remote_computer::name, "list"});
    QVERIFY2(listed.out.find(server_session) == std::string::npos, listed.out.c_str());
    remote_services.needed = false;

    trigger(CM_OPENLOCAL);
    window()->document().close();
  }

  // Installed on another computer without its password, the service asks for it there: the
  // manager finds the request through that computer's zubsc and answers it the same way. A
  // password the service does not accept is said so and asked again; Cancel ends the start;
  // the right password starts it.
  void a_service_of_another_computer_gets_its_password_from_the_manager() {
    testing::remote_computer remote;
    const std::string problem = remote.start(dir_->file("remote-ask"));
    // The test sshd is installed by setup: a world that cannot start is a failure.
    if (!problem.empty()) QFAIL(problem.c_str());
    remote_service_cleanup remote_services{server_session};
    open_config(server_config_);
    open_remote(testing::remote_computer::name);
    select(server_session);
    modal_script install;
    install.then("Tinstallremote", install_answers(bin_dir + "/zubss", server_config_, false));
    RUN(install, trigger(CM_INSTALL));
    QCOMPARE(kind_of(server_session), int(KIND_INSTALLED));

    select(server_session);
    modal_script refused;
    refused
        .then("servicePassword", wrong_password_for(server_session))
        .then("passwordRefused", password_refused)
        .then("servicePassword", cancel_password)  // asked again
        .then("zuberror", start_cancelled);
    // Generous: every step of the other computer is an ssh login, slow on a loaded machine.
    const bool ran = refused.run([this] { trigger(CM_ACTIVATE); }, 120);
    QVERIFY2(ran, qPrintable(refused.problems().join("\n") + q(remote.event_text())));
    QCOMPARE(kind_of(server_session), int(KIND_INSTALLED));

    select(server_session);
    modal_script given;
    given.then("servicePassword", [](QWidget* w) {
      type_text(w, "id101", q(password));
      click(w, "id1");
    });
    const bool started = given.run([this] { trigger(CM_ACTIVATE); }, 120);
    QVERIFY2(started, qPrintable(given.problems().join("\n") + q(remote.event_text())));
    QVERIFY2(kind_of(server_session) == int(KIND_RUNNING), remote.event_text().c_str());
    // The password went on ssh's standard input only.
    for (const std::string& call : remote.sshd().calls())
      QVERIFY2(call.find(password) == std::string::npos, call.c_str());

    select(server_session);
    trigger(CM_DEACTIVATE);
    QCOMPARE(kind_of(server_session), int(KIND_INSTALLED));
    remove_from_manager(server_session);
    remote_services.needed = false;
    trigger(CM_OPENLOCAL);
    window()->document().close();
  }

  // A computer that takes the connection and never answers: reported within the remote
  // layer's limit, and the window keeps serving its events meanwhile.
  void a_computer_that_never_answers_is_reported_within_the_limit() {
    testing::remote_computer remote;
    const std::string problem = remote.start(dir_->file("silent"), false);
    // The test sshd is installed by setup: a world that cannot start is a failure.
    if (!problem.empty()) QFAIL(problem.c_str());
    open_config(server_config_);
    std::uint16_t silent_port = 0;
    test::fd_guard silent = test::loopback_listener(&silent_port);
    remote.sshd().add_host("silent-zub", silent_port);
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(100);
    QElapsedTimer took;
    modal_script script;
    script
        .then("Topenremote",
              [](QWidget* w) {
                type_text(w, "id101", "silent-zub");
                click(w, "id1");
              })
        .then("zuberror", [](QWidget* w) {
          QCOMPARE(w->findChild<QLabel*>("id120")->text(),
                   QString(load_string(IDS_UNABLE_TO_OPEN_COMPUTER)));
          const QString why = w->findChild<QPlainTextEdit*>("id101")->toPlainText();
          QVERIFY2(why.contains("cannot reach silent-zub"), qPrintable(why));
          click(w, "id1");
        });
    took.start();
    RUN(script, trigger(CM_OPENREMOTE));
    // The limit is ten seconds; what lies above it is the dialog's own way on a busy machine,
    // far below what a call without a limit would take.
    QVERIFY2(took.elapsed() < 25000, qPrintable(QString::number(took.elapsed())));
    QVERIFY2(ticks > 50, qPrintable(QString::number(ticks)));  // about one per 100 ms
    QCOMPARE(kind_of(server_session), int(KIND_SESSION));
    trigger(CM_OPENLOCAL);
    window()->document().close();
  }
};

QTEST_MAIN(sessions_test)
#include "sessions_test.moc"
