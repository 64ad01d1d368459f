// The manager's main window driven like a user drives it: commands from the frame's actions,
// dialogs answered by object name, files chosen in the file dialog. What the manager writes is
// checked with the real czub on the same file, and what czub writes is opened by the manager.

#include <QApplication>
#include <QComboBox>
#include <QCheckBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QTreeWidgetItemIterator>

#include <openssl/bio.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "manager/core/mgr_strings.h"
#include "manager/core/session_xfer.h"
#include "manager/core/treg.h"
#include "manager/core/window_state.h"
#include "manager/gui/tsdidecframe.h"
#include "manager/gui/tzubapp.h"
#include "svcctl/svcctl.h"
#include "tests/manager/gui/modal_script.h"
#include "tests/support/pki.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"

using namespace zub;
using zub::test::answer;
using zub::test::choose_file;
using zub::test::click;
using zub::test::modal_script;
using zub::test::type_text;

namespace {

// Both satisfy the rules for a new file's password; a single character does not, as the
// missing-path test shows with "x". Configurations made by czub open with the first one. The
// second is for files whose password is changed or chosen in the manager, so that a mix-up of the
// two shows.
const QString first_password = "first password";
const QString second_password = "second password";

// Runs the command while the script answers the dialogs it opens, and fails with the script's list
// of problems. The lambda captures by reference, so a result assigned in the command, as in closed
// = frame_->close(), can be read afterwards. QVERIFY2 returns from the enclosing function, which
// therefore must return void; inside a helper or lambda this ends that helper, not the test
// function that called it. The macro splits its arguments at commas that are not inside
// parentheses, braces do not protect them.
#define RUN(script, command)                                       \
  do {                                                             \
    const bool ran = (script).run([&] { command; });               \
    QVERIFY2(ran, qPrintable((script).problems().join("\n")));     \
  } while (0)

// Runs czub on the configuration file and returns what it wrote to standard output. The file and
// password options come first, then the caller's arguments in their order.
std::string czub_out(const std::string& conf, const QString& password,
                     std::vector<std::string> args) {
  std::vector<std::string> all = {"-f", conf, "-z", password.toStdString()};
  all.insert(all.end(), args.begin(), args.end());
  const zub::test::child_result r = zub::test::czub(all);
  // A failed run is a warning in the test log, not a test failure: the caller gets whatever output
  // there was, and its own comparison decides.
  if (r.exit_code != 0) qWarning("czub failed: %s", r.err.c_str());
  return r.out;
}

// An item of the tree by the texts on its way down from the root's children.
QTreeWidgetItem* item_at(QTreeWidget* tree, const QStringList& path) {
  // Without an open file the tree has no top-level item, so this is null and each round of the
  // loop keeps it null. An empty path returns the root itself. With {"Sessions", "web"} the first
  // round finds the folder among the root's children and the second finds the session among the
  // folder's.
  QTreeWidgetItem* item = tree->topLevelItem(0);
  for (const QString& text : path) {
    QTreeWidgetItem* found = nullptr;
    for (int i = 0; item && i < item->childCount(); ++i)
      if (item->child(i)->text(0) == text) found = item->child(i);
    // A text that is not found makes the item null for the rest of the path, so callers get null
    // rather than the last item that did match.
    item = found;
  }
  return item;
}

// The texts come in tree order, and tests compare them with the order of insertion. A null item
// gives an empty list, the same as a folder without children.
QStringList children_of(QTreeWidgetItem* item) {
  QStringList texts;
  for (int i = 0; item && i < item->childCount(); ++i) texts << item->child(i)->text(0);
  return texts;
}

// Answers a dialog that wants a new password twice, then presses its OK button, id1. The password
// is captured by value because the step runs later, when the dialog appears, and the caller's
// string may be a temporary.
modal_script::step type_twice(const QString& password) {
  return [password](QWidget* w) {
    type_text(w, "id101", password);
    type_text(w, "id102", password);
    click(w, "id1");
  };
}

// Answers the dialog that asks for the password of an existing file, which has one field where the
// new-password dialog has two.
modal_script::step type_password(const QString& password) {
  return [password](QWidget* w) {
    type_text(w, "id101", password);
    click(w, "id1");
  };
}

// Makes a step for the file dialog out of a path. The path is copied into the step for the same
// reason as the passwords above.
modal_script::step choose(const std::string& path) {
  return [path](QWidget* w) { choose_file(w, QString::fromStdString(path)); };
}

}  // namespace

// QTest runs the private slots as test functions, with init() before and cleanup() after each of
// them and each of their data rows; a slot whose name ends in _data supplies the rows for the slot
// without that ending. Helpers therefore sit in the plain private section, where QTest does not
// run them. Tests share no files or window: the state that passes between steps of one test is the
// temporary directory, the frame and the document the frame's window holds.
class main_window_test : public QObject {
  Q_OBJECT

 private:
  // Holds the configuration files, the test CA and the folders the environment variables point to.
  // Declared before the frame, so that the frame is destroyed first if both go with the test
  // object.
  std::unique_ptr<zub::test::temp_dir> dir_;
  // Replaced by new_frame() when a test restarts the manager, and null while a test works without
  // a frame of its own.
  std::unique_ptr<TSDIDecFrame> frame_;

  std::string file(const std::string& name) const { return dir_->file(name); }
  // Asks the current frame each time, so that after new_frame() a test does not go on with the
  // window of the frame that was replaced. It dereferences frame_, which must not be null.
  TzubWindow* window() const { return frame_->window_client(); }
  QTreeWidget* tree() const { return window()->tree(); }

  // Starts a manager window the way a program start does. Called a second time in a test it stands
  // for a restart: what an earlier frame stored when it closed is read back. The new frame is
  // constructed before the assignment destroys the old one, so a test that must have the old one
  // gone earlier resets frame_ itself.
  void new_frame() {
    frame_ = std::make_unique<TSDIDecFrame>(new TzubWindow, ZUB_BIN_DIR "/zubmgr");
    frame_->show_with_stored_state();
    window()->BuildTree();
    window()->RestoreLayout();
    window()->UpdateTitle();
  }

  // Makes the item current, which is what the commands and their enabling go by. If the path does
  // not exist the test is marked as failed, but the return is from this helper, and the caller
  // carries on with the earlier selection.
  void select(const QStringList& path) {
    QTreeWidgetItem* item = item_at(tree(), path);
    QVERIFY2(item, qPrintable("no item " + path.join("/")));
    tree()->setCurrentItem(item);
  }

  // Goes through the frame's action and not straight to the window's method, so enabling counts
  // too: a disabled QAction ignores trigger(), and the dialog a script waits for would not appear.
  void trigger(int id) { frame_->action(id)->trigger(); }

  // A configuration made by czub: a CA certificate, two sessions (one with a long cipher
  // list), partners.
  std::string czub_config() {
    // The file does not exist in the fresh directory, so the first insert creates it with
    // first_password. The calls that follow open it with the same password.
    const std::string conf = file("czub.zub");
    // 280 filler characters and a 28-character tail, colon included, make a value of 308
    // characters. The real cipher name at the end would be missing if anything cut the text short.
    const std::string long_cipher = std::string(280, 'X') + ":ECDHE-RSA-AES128-GCM-SHA256";
    czub_out(conf, first_password, {"-root", "-insert", "-N", "ca", "-I", file("ca.pem")});
    // The sessions name the key k and the certificate c, but only the CA certificate ca is stored.
    // A test that needs the other two as items in the tree adds them itself. The two sessions
    // differ in their ports, 1 and 2 against 3 and 4, so that a test can tell whose settings it
    // sees.
    czub_out(conf, first_password,
             {"-session", "-insert", "-N", "inst", "-L", "1", "-H", "h", "-P", "2", "-A", "k",
              "-B", "c", "-X", "ca", "-C", long_cipher});
    czub_out(conf, first_password,
             {"-session", "-insert", "-N", "plain", "-L", "3", "-H", "h", "-P", "4", "-A", "k",
              "-B", "c", "-X", "ca"});
    czub_out(conf, first_password, {"-partner", "-insert", "-N", "plain", "-J", "/CN=a*", "-b",
                                    "10.0.0.1"});
    return conf;
  }

  // The session "inst" of the file installed as a service, as the back end installs it.
  void install_inst(const std::string& conf) {
    // The service list has to know the name before it can install it; 1 is success. Tests call
    // this before they open the file, so that the tree built on opening already marks the session
    // as installed.
    srv services;
    services.add("inst");
    // A memory BIO takes the messages of the installation. The test does not look at them and has
    // to free the BIO itself.
    BIO* messages = BIO_new(BIO_s_mem());
    QCOMPARE(services.install(messages, "inst", "/usr/bin/true", conf.c_str(), "", 0), 1);
    BIO_free(messages);
  }

  // Deletes the selected item, expecting the question and answering Yes.
  void delete_selected(const QString& question) {
    // The item to delete must be selected beforehand. The question's full text is compared, so it
    // also proves that the command works on the item the test meant.
    modal_script script;
    script.then("deleteQuestion", [question](QWidget* w) {
      QCOMPARE(static_cast<QMessageBox*>(w)->text(), question);
      answer(w, QMessageBox::Yes);
    });
    RUN(script, trigger(CM_DELETE));
  }

  // Fits an existing file and its right password: exactly one password dialog is expected. A
  // missing path would bring the createQuestion box, and a wrong password an error box and the
  // password dialog again; the tests for those write their own scripts.
  void open_with(const std::string& conf, const QString& password) {
    modal_script script;
    script.then("password", type_password(password));
    RUN(script, window()->OpenConfigFile(conf));
  }

  // Adds a partner with the pattern to the session "plain" of the czub configuration.
  void add_partner(const QString& pattern) {
    // Only the pattern is filled in, so the stored entry is the bare pattern without separators,
    // such as "/CN=czub" in the tree and in czub's list alike. The document is left modified and
    // unsaved, which many tests use as their pending change.
    select({"Sessions", "plain"});
    modal_script script;
    script.then("Tnewpartner", [pattern](QWidget* w) {
      type_text(w, "id101", pattern);
      click(w, "id1");
    });
    RUN(script, trigger(CM_ADDPARTNER));
  }

 private slots:
  // The environment is set before the frame is made, because the frame reads its stored state
  // while it starts. With the variables inside a fresh directory, a test finds neither settings
  // nor services of an earlier test or of the user who runs it.
  void init() {
    dir_ = std::make_unique<zub::test::temp_dir>("zub-mgr-gui");
    setenv("ZUB_ROOT", dir_->file("root").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_->file("user").c_str(), 1);
    setenv("HOME", dir_->path().c_str(), 1);
    // Writes ca.pem into the directory, along with what sign_request() needs later to sign as
    // "ca". czub_config() and the import tests read that file.
    QVERIFY(zub::test::make_ca(dir_->path(), "ca", "/CN=Manager Test CA"));
    new_frame();
  }

  // QTest calls this after a failed test as well, so a document may still be open with changes,
  // and frame_ may be null, as it is after the start-up test. The document is closed directly
  // because File > Close would ask about the changes, with no script running to answer.
  void cleanup() {
    if (frame_ && window()->document().is_open()) window()->document().close();
    // The frame goes before the directory, so that it does not outlive the files it was working
    // with.
    frame_.reset();
    dir_.reset();
  }

  // One long run in which each step needs the ones before: the key gives a request, the signed
  // request a certificate, key and certificates a session, the session its partners. Each block
  // has a script of its own, because a script describes the dialogs of one command.
  void a_new_file_is_edited_completely_and_czub_reads_it() {
    {
      modal_script script;
      script.then("password2", type_twice(first_password));
      RUN(script, trigger(CM_FILENEW));
    }
    QVERIFY(window()->document().is_open());
    // The new file has no path yet, so the title is the bare program name; after the first save it
    // ends in the file's name.
    QCOMPARE(frame_->windowTitle(), QString("ZUB Service Manager"));
    QCOMPARE(children_of(tree()->topLevelItem(0)),
             QStringList({"Sessions", "Keys", "Certificates", "CA Certificates"}));

    {  // A key, made off the GUI thread behind the gauge.
      modal_script script;
      // The gauge box comes and goes by itself while the key is made, so the script is told not to
      // treat it as an unexpected dialog. Tnewkey is the one dialog that gets an answer.
      script.ignoring("Tkeybox").then("Tnewkey", [](QWidget* w) {
        type_text(w, "id101", "gw");
        click(w, "id1");
      });
      RUN(script, trigger(CM_NEWKEY));
    }
    QCOMPARE(children_of(item_at(tree(), {"Keys"})), QStringList({"gw"}));

    // The request is made for the key that is selected, so this must come after the key is in the
    // tree.
    select({"Keys", "gw"});
    {  // Its certificate request, signed by the test CA.
      modal_script script;
      script
          .then("Tnewreq",
                [](QWidget* w) {
                  type_text(w, "id101", "/C=DE/O=Example/CN=gw");
                  click(w, "id1");
                })
          .then("fileDialog", choose(file("gw.req")));
      RUN(script, trigger(CM_CERTREQUEST));
    }
    QVERIFY(zub::test::read_file(file("gw.req")).find("BEGIN CERTIFICATE REQUEST") !=
            std::string::npos);
    // Signs gw.req, which the manager has just written, and leaves the certificate as gw.pem, the
    // file imported next. The certificate thus belongs to the key made above, which the session
    // status "ok" at the end depends on.
    QVERIFY(zub::test::sign_request(dir_->path(), "ca", "gw"));

    {
      modal_script script;
      // The import asks for the file first and the name second. CA certificates go through the
      // same two dialogs; the command that was triggered decides in which folder the result is
      // stored.
      script.then("fileDialog", choose(file("gw.pem"))).then("newcert", [](QWidget* w) {
        type_text(w, "id101", "gw");
        click(w, "id1");
      });
      RUN(script, trigger(CM_NEWCERT));
    }
    {
      modal_script script;
      script.then("fileDialog", choose(file("ca.pem"))).then("newcert", [](QWidget* w) {
        type_text(w, "id101", "democa");
        click(w, "id1");
      });
      RUN(script, trigger(CM_NEWCACERT));
    }
    QCOMPARE(children_of(item_at(tree(), {"Certificates"})), QStringList({"gw"}));
    QCOMPARE(children_of(item_at(tree(), {"CA Certificates"})), QStringList({"democa"}));

    {
      modal_script script;
      // Key, certificate and CA are left as the dialog offers them. Since one of each is stored,
      // the view at the end can expect gw, gw and democa. The numbers typed here come back there
      // as well: 600 is the inactivity timeout and 30 the accept timeout.
      script.then("Tnewsession", [](QWidget* w) {
        type_text(w, "id101", "web");
        type_text(w, "id102", "8443");
        type_text(w, "id103", "www.example.org");
        type_text(w, "id104", "80");
        type_text(w, "id105", "600");
        type_text(w, "id113", "30");
        auto* protocol = w->findChild<QComboBox*>("id111");
        // The entry is found by its text, so the test does not depend on its position in the list.
        // findText() gives -1 for a missing text, which would leave nothing selected, and the
        // check of "Map login name" in the view would fail.
        protocol->setCurrentIndex(protocol->findText("http"));
        w->findChild<QCheckBox*>("id120")->setChecked(true);
        w->findChild<QCheckBox*>("id121")->setChecked(true);
        click(w, "id1");
      });
      RUN(script, trigger(CM_NEWSESSION));
    }
    QCOMPARE(children_of(item_at(tree(), {"Sessions"})), QStringList({"web"}));

    {  // A second session, stored and deleted again.
      modal_script script;
      // Only the name, the ports and the host are typed. The rest keeps the defaults, which is
      // what the view below is checked for.
      script.then("Tnewsession", [](QWidget* w) {
        type_text(w, "id101", "scratch");
        type_text(w, "id102", "1");
        type_text(w, "id103", "h");
        type_text(w, "id104", "2");
        click(w, "id1");
      });
      RUN(script, trigger(CM_NEWSESSION));
      QCOMPARE(children_of(item_at(tree(), {"Sessions"})), QStringList({"web", "scratch"}));
      select({"Sessions", "scratch"});
      // Made with the dialog's defaults, it is a session an agent builds.
      modal_script view;
      view.then("Toview", [](QWidget* w) {
        const QString text = w->findChild<QPlainTextEdit*>("id101")->toPlainText();
        QVERIFY2(text.contains("SSL version:          TLS 1.2 or later\n") &&
                     text.contains("Session status:       ok\n"),
                 qPrintable(text));
        click(w, "id1");
      });
      RUN(view, trigger(CM_VIEW));
      delete_selected("Do you want to delete session named \"scratch\"?");
      QCOMPARE(children_of(item_at(tree(), {"Sessions"})), QStringList({"web"}));
    }

    select({"Sessions", "web"});
    // Two rounds with different fields: the first partner has a pattern and a user name, the
    // second, with an empty user name, gets an address instead. Between them they cover a tree
    // text that ends early and one with a gap in the middle.
    for (auto fields : {std::pair<QString, QString>{"/C=DE/O=Example/*", "webuser"},
                        std::pair<QString, QString>{"/CN=old", ""}}) {
      modal_script script;
      script.then("Tnewpartner", [fields](QWidget* w) {
        type_text(w, "id101", fields.first);
        type_text(w, "id102", fields.second);
        if (fields.second.isEmpty()) type_text(w, "id103", "10.0.0.1");
        click(w, "id1");
      });
      // The session is selected again in every round, so that adding the second partner does not
      // depend on which item the tree made current after the first.
      select({"Sessions", "web"});
      RUN(script, trigger(CM_ADDPARTNER));
    }
    select({"Sessions", "web", "/CN=old;  ;  10.0.0.1"});
    {  // A changed pattern: the new entry is stored and the old one removed.
      modal_script script;
      script.then("Tnewpartner", [](QWidget* w) {
        // The dialog must come up with the stored values. The address is not typed again here, so
        // it reaches the changed entry only if the dialog was filled from the old one.
        QCOMPARE(w->findChild<QLineEdit*>("id103")->text(), QString("10.0.0.1"));
        type_text(w, "id101", "/CN=new");
        type_text(w, "id104", "255.0.0.0");
        click(w, "id1");
      });
      RUN(script, trigger(CM_EDIT));
    }
    // The document keeps the same fields separated by tabs. The comparison covers the whole list,
    // so it would also show an old entry left behind or a lost first partner.
    QCOMPARE(window()->document().partners("web"),
             (std::vector<std::string>{"/C=DE/O=Example/*\twebuser",
                                       "/CN=new\t\t10.0.0.1\t255.0.0.0"}));
    QCOMPARE(children_of(item_at(tree(), {"Sessions", "web"})),
             QStringList({"/C=DE/O=Example/*;  webuser", "/CN=new;  ;  10.0.0.1;  255.0.0.0"}));

    select({"Sessions", "web", "/CN=new;  ;  10.0.0.1;  255.0.0.0"});
    delete_selected("Do you want to delete partner named \"/CN=new\"?");
    QCOMPARE(children_of(item_at(tree(), {"Sessions", "web"})),
             QStringList({"/C=DE/O=Example/*;  webuser"}));

    {
      // Changes the password before the first save, so the file on disk is written with
      // second_password from the start. This is why every czub call below uses the second one, and
      // the first one is expected to fail.
      modal_script script;
      script.then("password2", type_twice(second_password));
      RUN(script, trigger(CM_CHANGEPASSWORD));
    }
    // The password change counts as an edit like any other, so Save must be available.
    QVERIFY(frame_->action(CM_FILESAVE)->isEnabled());
    {  // The new file has no name yet: Save asks for one.
      modal_script script;
      script.then("fileDialog", choose(file("new.zub")));
      RUN(script, trigger(CM_FILESAVE));
    }
    QVERIFY(!window()->document().modified());
    QVERIFY(!frame_->action(CM_FILESAVE)->isEnabled());
    QVERIFY(frame_->windowTitle().endsWith("new.zub"));

    const std::string conf = file("new.zub");
    // From here on czub judges the file. The complete listing is compared, so the deleted session
    // "scratch" would show if it had been stored.
    QCOMPARE(QString::fromStdString(czub_out(conf, second_password, {"-listall"})),
             QString("Keys:\n-----\ngw\n\nUser Certificates:\n------------------\ngw\n\n"
                     "Root Certificates:\n------------------\ndemoca\n\n"
                     "Sessions:\n---------\nweb\n\n"));
    const QString view =
        QString::fromStdString(czub_out(conf, second_password, {"-session", "-view", "-N", "web"}));
    for (const char* line :
         {"Server host:          www.example.org\n", "Server port:          80\n",
          "Key:                  gw\n", "Certificate:          gw\n",
          "Root certificate:     democa\n", "SSL version:          TLS 1.2 or later\n",
          "Inactivity timeout:   600\n", "Accept timeout:       30\n",
          "Map login name:       http\n", "Multiple connections: yes\n",
          // The key, its certificate and the CA fit together.
          "Session status:       ok\n", "/C=DE/O=Example/*, webuser\n"})
      QVERIFY2(view.contains(line), qPrintable(line + QString(" missing in\n") + view));
    // The old password opens it no more.
    QVERIFY(zub::test::czub({"-f", conf, "-z", first_password.toStdString(), "-listall"})
                .err.find("Unable to read secure config file") != std::string::npos);
  }

  void a_czub_file_opens_after_a_wrong_password_and_keeps_long_values() {
    const std::string conf = czub_config();
    {  // Installed by the service back end: the tree marks the session.
      srv services;
      services.add("inst");
      BIO* messages = BIO_new(BIO_s_mem());
      QCOMPARE(services.install(messages, "inst", "/usr/bin/true", conf.c_str(), "", 0), 1);
      BIO_free(messages);
    }
    // All four dialogs belong to a single OpenConfigFile() call: after a wrong password the error
    // is shown and the password is asked for again, without the command being started anew.
    modal_script script;
    script.then("password", type_password("wrong"))
        .then("zuberror",
              [&](QWidget* w) {
                // The error box has a heading in id120 and the detailed messages in id101. The
                // second must name the file.
                QCOMPARE(w->findChild<QLabel*>("id120")->text(), QString("Unable to read file"));
                QVERIFY(w->findChild<QPlainTextEdit*>("id101")->toPlainText().contains(
                    QString::fromStdString("Unable to read secure config file " + conf)));
                click(w, "id1");
              })
        .then("password", type_password(first_password));
    RUN(script, window()->OpenConfigFile(conf));
    QVERIFY(window()->document().is_open());
    QCOMPARE(frame_->windowTitle(), QString::fromStdString("ZUB Service Manager - " + conf));
    QCOMPARE(children_of(item_at(tree(), {"Sessions"})), QStringList({"inst", "plain"}));
    // The kind is stored in the item's data, where the selection and the menus get it from. Only
    // "inst" was installed, so "plain" must stay an ordinary session.
    QCOMPARE(item_at(tree(), {"Sessions", "inst"})->data(0, TzubWindow::kind_role).toInt(),
             int(KIND_INSTALLED));
    QCOMPARE(item_at(tree(), {"Sessions", "plain"})->data(0, TzubWindow::kind_role).toInt(),
             int(KIND_SESSION));
    QCOMPARE(children_of(item_at(tree(), {"Sessions", "plain"})),
             QStringList({"/CN=a*;  ;  10.0.0.1"}));

    // A cipher list longer than any old field is shown whole and kept whole.
    select({"Sessions", "inst"});
    QString shown;
    {
      // Another field is changed so that the dialog writes the whole session back. The cipher list
      // then makes the full trip: file, dialog, document, file, and czub's view.
      modal_script edit;
      edit.then("Tnewsession", [&](QWidget* w) {
        shown = w->findChild<QLineEdit*>("id109")->text();
        type_text(w, "id113", "45");
        click(w, "id1");
      });
      RUN(edit, trigger(CM_EDIT));
    }
    // 280 filler characters plus the 28 of ":ECDHE-RSA-AES128-GCM-SHA256": the dialog showed all
    // 308.
    QCOMPARE(shown.size(), 280 + 28);
    // The document has a path and nobody else changed the file, so Save asks nothing and needs no
    // script.
    trigger(CM_FILESAVE);
    const std::string view = czub_out(conf, first_password, {"-session", "-view", "-N", "inst"});
    QVERIFY(view.find("Cipher:               " + shown.toStdString() + "\n") != std::string::npos);
    QVERIFY(view.find("Accept timeout:       45\n") != std::string::npos);
  }

  void enabling_follows_the_tree_selection_everywhere() {
    // Compares the real actions and the real context menu with the tables in the core for whatever
    // is selected now. It checks that the window applies those rules, not what the rules are: a
    // new command in the table is covered without a change here.
    const auto check_all = [&](const QString& where) {
      const selection_state state = window()->selection();
      for (const command_info& command : command_table()) {
        QAction* action = frame_->action(command.id);
        QVERIFY2(action->isEnabled() == command_enabled(command.id, state),
                 qPrintable(QStringLiteral("command %1 at %2").arg(command.id).arg(where)));
      }
      // The menu is built for the caller, who has to delete it, hence the unique_ptr.
      std::unique_ptr<QMenu> menu(window()->build_context_menu(state.kind));
      const std::vector<context_item> items = context_menu(state.kind);
      QCOMPARE(menu->actions().size(), qsizetype(items.size()));
      for (std::size_t i = 0; i < items.size(); ++i) {
        QAction* action = menu->actions()[static_cast<qsizetype>(i)];
        QCOMPARE(action->text(), QString(items[i].text));
        // An entry with id 0 stands for no command, like the "(Empty)" line, and must be greyed
        // whatever the state is.
        QCOMPARE(action->isEnabled(), items[i].id != 0 && command_enabled(items[i].id, state));
      }
    };
    check_all("no file");
    QVERIFY(!frame_->action(CM_NEWKEY)->isEnabled());
    QCOMPARE(tree()->topLevelItemCount(), 0);

    open_with(czub_config(), first_password);
    // The iterator walks the whole tree, root and folders included, so each kind of item in this
    // configuration gets its check. Setting the current item is what makes the window update its
    // actions.
    for (QTreeWidgetItemIterator it(tree()); *it; ++it) {
      tree()->setCurrentItem(*it);
      check_all((*it)->text(0));
    }
    // clearSelection() leaves the current item as it is. KIND_NONE below therefore shows that the
    // window goes by what is selected, not by what was current last.
    tree()->clearSelection();
    check_all("nothing selected");
    QCOMPARE(window()->selection().kind, int(KIND_NONE));
    // The tool bar's buttons are the same actions.
    QVERIFY(frame_->tool_bar()->actions().contains(frame_->action(CM_FILESAVE)));
  }

  void unsaved_changes_are_asked_about_before_they_go() {
    const std::string conf = czub_config();
    open_with(conf, first_password);
    add_partner("/CN=dropped");
    {  // Cancel keeps everything; No drops the change.
      modal_script script;
      script.then("saveQuestion", [](QWidget* w) {
        auto* box = static_cast<QMessageBox*>(w);
        // defaultButton() is a QPushButton and button() returns a QAbstractButton; the cast gives
        // QCOMPARE two values of one type. Cancel as the default means that a stray Enter loses
        // nothing.
        QCOMPARE(static_cast<QAbstractButton*>(box->defaultButton()),
                 box->button(QMessageBox::Cancel));
        answer(w, QMessageBox::Cancel);
      });
      RUN(script, trigger(CM_FILECLOSE));
      QVERIFY(window()->document().is_open());
      modal_script no;
      no.then("saveQuestion", [](QWidget* w) { answer(w, QMessageBox::No); });
      // Starts as false so that the check below can pass only with the result of close(): after
      // No, the window must really agree to close.
      bool closed = false;
      RUN(no, closed = frame_->close());
      QVERIFY(closed);
    }
    // Read by czub from the disk: the dropped partner was never written.
    QCOMPARE(czub_out(conf, first_password, {"-partner", "-list", "-N", "plain"}),
             std::string("/CN=a*, , 10.0.0.1\n"));

    // The first frame has been closed, so the next part starts a new one on the same file.
    new_frame();
    open_with(conf, first_password);
    add_partner("/CN=kept");
    {
      modal_script yes;
      yes.then("saveQuestion", [](QWidget* w) { answer(w, QMessageBox::Yes); });
      RUN(yes, trigger(CM_FILECLOSE));
    }
    QVERIFY(!window()->document().is_open());
    QCOMPARE(tree()->topLevelItemCount(), 0);
    QCOMPARE(czub_out(conf, first_password, {"-partner", "-list", "-N", "plain"}),
             std::string("/CN=a*, , 10.0.0.1\n/CN=kept\n"));

    // A save that fails on the way out keeps the window and the changes.
    const std::string moved = file("moved/czub.zub");
    // The file gets a folder of its own, so that removing the folder makes the save fail while the
    // rest of the test's directory stays usable.
    std::filesystem::create_directories(file("moved"));
    std::filesystem::copy_file(conf, moved);
    open_with(moved, first_password);
    add_partner("/CN=unsaved");
    std::filesystem::remove_all(file("moved"));
    {
      modal_script fails;
      fails.then("saveQuestion", [](QWidget* w) { answer(w, QMessageBox::Yes); })
          .then("zuberror", [](QWidget* w) {
            QCOMPARE(w->findChild<QLabel*>("id120")->text(), QString("Unable to write file"));
            click(w, "id1");
          });
      // Starts as true, the opposite of the expected result. close() returns false when the window
      // refuses to close, which it must do here because the answer Yes could not be carried out.
      bool closed = true;
      RUN(fails, closed = frame_->close());
      QVERIFY(!closed);
    }
    QVERIFY(window()->document().is_open());
    QVERIFY(window()->document().modified());
  }

  // czub changes the file while the manager has it open: Save asks before it writes over the
  // change, and the window tells of it when it gets the focus back.
  void a_change_made_by_czub_meanwhile_is_never_lost_unasked() {
    const std::string conf = czub_config();
    open_with(conf, first_password);
    // Changes the file behind the manager's back, through a separate czub process that knows
    // nothing of the open document.
    const auto czub_adds = [&](const char* pattern) {
      czub_out(conf, first_password, {"-partner", "-insert", "-N", "plain", "-J", pattern});
    };
    // Saves while the file on disk is newer than the one that was read. Two of the three answers,
    // reload and overwrite, are not standard buttons, so the button is clicked by its object name.
    // Each time the default must be Cancel, which changes neither side.
    const auto save_answering = [&](const char* button) {
      modal_script script;
      script.then("changedOnDisk", [button](QWidget* w) {
        auto* box = static_cast<QMessageBox*>(w);
        QCOMPARE(static_cast<QAbstractButton*>(box->defaultButton()),
                 box->button(QMessageBox::Cancel));
        QVERIFY(box->text().contains("changed on disk"));
        click(w, button);
      });
      RUN(script, trigger(CM_FILESAVE));
    };
    // What is on the disk at this moment, which may differ from what the window shows.
    const auto stored = [&] {
      return czub_out(conf, first_password, {"-partner", "-list", "-N", "plain"});
    };

    add_partner("/CN=manager");
    czub_adds("/CN=czub");
    // Cancel leaves both versions alone: the file has czub's partner, and the manager's own one is
    // still waiting in the document.
    save_answering("cancel");
    QCOMPARE(stored(), std::string("/CN=a*, , 10.0.0.1\n/CN=czub\n"));
    QVERIFY(window()->document().modified());

    // Reload gives up the manager's "/CN=manager" and takes over the file, so the window shows
    // "/CN=czub" and has nothing left to save.
    save_answering("reload");
    QVERIFY(!window()->document().modified());
    QCOMPARE(children_of(item_at(tree(), {"Sessions", "plain"})),
             QStringList({"/CN=a*;  ;  10.0.0.1", "/CN=czub"}));

    add_partner("/CN=manager");
    czub_adds("/CN=lost");
    // Overwrite is the reverse: "/CN=lost", added by czub after the reload, disappears, and the
    // list is the window's own, a*, czub and manager.
    save_answering("overwrite");
    QVERIFY(!window()->document().modified());
    QCOMPARE(stored(), std::string("/CN=a*, , 10.0.0.1\n/CN=czub\n/CN=manager\n"));

    // Back in the user's hands, an unchanged window offers to read the change, once.
    czub_adds("/CN=seen");
    // A second window takes the activation away, so that the frame can get it back. Activation
    // arrives through the window system some time after the request, hence the waiting check.
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    QTRY_VERIFY(elsewhere.isActiveWindow());
    modal_script script;
    script.then("changedOnDisk", [](QWidget* w) {
      auto* box = static_cast<QMessageBox*>(w);
      // Without changes of its own the window loses nothing by reading the file again, so here Yes
      // is the default.
      QCOMPARE(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::Yes));
      answer(w, QMessageBox::Yes);
    });
    // The question comes from the activation event and not from activateWindow() itself. The wait
    // for the new partner is therefore part of the command: it keeps the events running while the
    // script is still there to answer.
    RUN(script, {
      frame_->activateWindow();
      QTRY_VERIFY(children_of(item_at(tree(), {"Sessions", "plain"})).contains("/CN=seen"));
    });
    window()->CheckDiskVersion();  // nothing to ask: the window shows the file

    // With changes of its own the window asks with No as the default, and No keeps them;
    // the next Save still asks.
    add_partner("/CN=mine");
    czub_adds("/CN=later");
    modal_script keep;
    keep.then("changedOnDisk", [](QWidget* w) {
      auto* box = static_cast<QMessageBox*>(w);
      QCOMPARE(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::No));
      answer(w, QMessageBox::No);
    });
    // Calls the check directly, without another change of focus. Answering No leaves the window's
    // version as it was, and the document still knows that the file on disk is a different one.
    RUN(keep, window()->CheckDiskVersion());
    window()->CheckDiskVersion();  // told once
    QVERIFY(window()->document().modified());
    save_answering("overwrite");
    // The window's list had "/CN=seen" from the reload and "/CN=mine" from the user; "/CN=later"
    // was known to the disk alone and is overwritten.
    QCOMPARE(stored(),
             std::string("/CN=a*, , 10.0.0.1\n/CN=czub\n/CN=manager\n/CN=seen\n/CN=mine\n"));
  }

  // Deleting what sessions use: the question names them and defaults to No.
  void a_delete_names_the_sessions_that_use_the_object_data() {
    // Each row names a folder, the item in it and the word the question uses for that kind of
    // object.
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("word");
    QTest::newRow("CA certificate") << "CA Certificates" << "ca" << "CA certificate";
    QTest::newRow("certificate") << "Certificates" << "c" << "certificate";
    QTest::newRow("key") << "Keys" << "k" << "key";
  }

  void a_delete_names_the_sessions_that_use_the_object() {
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, word);
    const std::string conf = czub_config();  // sessions inst and plain use ca, c and k
    // czub_config() leaves c and k as mere names in the sessions. They are stored now so that the
    // tree has items to select. The CA's certificate serves as c, since this test needs the name
    // and not a matching pair.
    czub_out(conf, first_password, {"-cert", "-insert", "-N", "c", "-I", file("ca.pem")});
    czub_out(conf, first_password, {"-key", "-gen", "-N", "k", "-K", "2048"});
    open_with(conf, first_password);
    select({folder, name});
    modal_script script;
    script.then("deleteQuestion", [&](QWidget* w) {
      auto* box = static_cast<QMessageBox*>(w);
      // The word appears twice in the text and arg() fills both places. For the key row it reads:
      // Do you want to delete key named "k"?, then an empty line, then: 2 sessions use key k:
      // inst, plain.
      QCOMPARE(box->text(), QString("Do you want to delete %1 named \"%2\"?\n\n"
                                    "2 sessions use %1 %2: inst, plain")
                                .arg(word, name));
      QCOMPARE(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::No));
      answer(w, QMessageBox::No);
    });
    RUN(script, trigger(CM_DELETE));
    QVERIFY(item_at(tree(), {folder, name}));
    QVERIFY(!window()->document().modified());
  }

  // A certificate imported under a stored name: asked, No by default, and the name dialog
  // stays with the typed name for another one.
  void an_import_under_a_stored_name_asks_before_it_replaces() {
    const std::string conf = czub_config();
    open_with(conf, first_password);
    modal_script script;
    // One import with five dialogs in a row. Because No at the replace question leads back to the
    // name dialog, "newcert" is expected twice, and the file does not have to be chosen again.
    script
        .then("fileDialog",
              [&](QWidget* w) {
                // The suffixes CAs give certificates, and every file.
                const QStringList filters = static_cast<QFileDialog*>(w)->nameFilters();
                QCOMPARE(filters, QStringList({"Certificate files (*.pem *.crt *.cer *.der)",
                                               "All files (*)"}));
                choose_file(w, QString::fromStdString(file("ca.pem")));
              })
        .then("newcert",
              [](QWidget* w) {
                type_text(w, "id101", "ca");
                click(w, "id1");
              })
        .then("replaceQuestion",
              [](QWidget* w) {
                auto* box = static_cast<QMessageBox*>(w);
                QCOMPARE(box->text(),
                         QString("A CA certificate named \"ca\" is stored already.\n"
                                 "2 sessions use CA certificate ca: inst, plain\n\nReplace it?"));
                QCOMPARE(static_cast<QAbstractButton*>(box->defaultButton()),
                         box->button(QMessageBox::No));
                answer(w, QMessageBox::No);
              })
        .then("newcert", [](QWidget* w) {
          auto* name = w->findChild<QLineEdit*>("id101");
          QCOMPARE(name->text(), QString("ca"));
          // The typed name is still there and has the focus, so the user can correct it at once.
          QCOMPARE(w->focusWidget(), static_cast<QWidget*>(name));
          type_text(w, "id101", "ca2");
          click(w, "id1");
        });
    RUN(script, trigger(CM_NEWCACERT));
    // The stored "ca" stayed and the same certificate was added as "ca2".
    QCOMPARE(children_of(item_at(tree(), {"CA Certificates"})), QStringList({"ca", "ca2"}));
  }

  // A path that names no file: made only when the user says so, with the new-file password
  // rules; No leaves nothing open and nothing on disk.
  void a_missing_path_is_created_only_when_asked_for() {
    const std::string missing = file("typo.zub");
    {
      modal_script script;
      script.then("createQuestion", [&](QWidget* w) {
        auto* box = static_cast<QMessageBox*>(w);
        QVERIFY(box->text().contains(QString::fromStdString(missing)));
        QCOMPARE(static_cast<QAbstractButton*>(box->defaultButton()),
                 box->button(QMessageBox::No));
        answer(w, QMessageBox::No);
      });
      RUN(script, window()->OpenConfigFile(missing));
    }
    QVERIFY(!window()->document().is_open());
    // Refusing must not leave even an empty file behind.
    QVERIFY(!std::filesystem::exists(missing));
    // The same path again, this time answered Yes. A refused password does not end the command:
    // after the message the password dialog returns.
    modal_script script;
    script.then("createQuestion", [](QWidget* w) { answer(w, QMessageBox::Yes); })
        .then("password2", type_twice("x"))
        .then("refusal", [](QWidget* w) { answer(w, QMessageBox::Ok); })  // too short
        .then("password2", type_twice(second_password));
    RUN(script, window()->OpenConfigFile(missing));
    QVERIFY(window()->document().is_open());
    QCOMPARE(window()->document().path(), missing);
    QCOMPARE(QString(window()->document().password()), second_password);
  }

  // Commands that would replace or remove something stored ask first, No by default, and No
  // leaves everything as it was.
  void a_command_that_replaces_or_removes_asks_first_data() {
    QTest::addColumn<QStringList>("item");
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("session_typed");  // the name typed into the session dialog
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("text");
    // The columns in order: item to select, command, name typed into the session dialog, object
    // name of the question box, and its full text. An empty typed name marks a command that asks
    // straight away, without a session dialog before it.
    QTest::newRow("remove service") << QStringList({"Sessions", "inst"}) << int(CM_REMOVE)
                                    << QString() << "removeQuestion"
                                    << "Do you want to remove the service of session \"inst\"?\n"
                                       "A configuration password stored for it is removed too.";
    QTest::newRow("new session under a stored name")
        << QStringList({"Sessions"}) << int(CM_NEWSESSION) << "plain" << "replaceQuestion"
        << "A session named \"plain\" is stored already.\n\nReplace it?";
    QTest::newRow("rename onto a stored name")
        << QStringList({"Sessions", "plain"}) << int(CM_EDIT) << "inst" << "replaceQuestion"
        << "A session named \"inst\" is stored already.\n\nReplace it?";
    QTest::newRow("delete a session") << QStringList({"Sessions", "plain"}) << int(CM_DELETE)
                                      << QString() << "deleteQuestion"
                                      << "Do you want to delete session named \"plain\"?";
  }

  void a_command_that_replaces_or_removes_asks_first() {
    QFETCH(QStringList, item);
    QFETCH(int, command);
    QFETCH(QString, session_typed);
    QFETCH(QString, question);
    QFETCH(QString, text);
    const std::string conf = czub_config();
    // Installed for all rows, not just for the removal: the checks at the end expect the service
    // and its mark in the tree to be unchanged each time.
    install_inst(conf);
    open_with(conf, first_password);
    // czub's listing before the command, compared with one taken at the end.
    const std::string before = czub_out(conf, first_password, {"-listall"});
    select(item);
    modal_script script;
    if (!session_typed.isEmpty()) {
      script.then("Tnewsession", [session_typed](QWidget* w) {
        type_text(w, "id101", session_typed);
        // Port 9 and host "other" differ from the stored values. If the session were replaced in
        // spite of the No, the check for plain's port 3 below would notice.
        type_text(w, "id102", "9");
        type_text(w, "id103", "other");
        type_text(w, "id104", "9");
        click(w, "id1");
      });
    }
    // Which box has to appear is part of the row, so a command that asked a different question
    // would fail here.
    script.then(question, [text](QWidget* w) {
      auto* box = static_cast<QMessageBox*>(w);
      QCOMPARE(box->text(), text);
      QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
      answer(w, QMessageBox::No);
    });
    if (!session_typed.isEmpty()) {
      // Back in the dialog, on the name.
      script.then("Tnewsession", [](QWidget* w) {
        // id2 is Cancel. It ends a dialog that would otherwise keep coming back with the same
        // stored name.
        QCOMPARE(w->focusWidget(), w->findChild<QWidget*>("id101"));
        click(w, "id2");
      });
    }
    RUN(script, trigger(command));
    QVERIFY(!window()->document().modified());
    QCOMPARE(window()->document().sessions(), (std::vector<std::string>{"inst", "plain"}));
    QCOMPARE(std::string(window()->document().session("plain")->port), std::string("3"));
    QCOMPARE(window()->document().partners("plain").size(), std::size_t(1));
    QCOMPARE(item_at(tree(), {"Sessions", "inst"})->data(0, TzubWindow::kind_role).toInt(),
             int(KIND_INSTALLED));
    // A fresh service list is filled anew, so the state comes from what is stored and not from
    // anything the window remembers.
    srv services;
    services.add("inst");
    services.refresh();
    QCOMPARE(services.state("inst"), int(srv_entry::installed));
    QCOMPARE(czub_out(conf, first_password, {"-listall"}), before);
  }

  // A session renamed in Edit moves with its partners, and only with them; the old name goes.
  // A session whose service is installed keeps its name: its service finds it by that name.
  void a_renamed_session_moves_with_its_partners() {
    const std::string conf = czub_config();
    // Gives inst a partner of its own, so that the end of the test can show it is gone after
    // another session has taken the name.
    czub_out(conf, first_password, {"-partner", "-insert", "-N", "inst", "-J", "/CN=other"});
    install_inst(conf);
    open_with(conf, first_password);

    select({"Sessions", "inst"});
    modal_script installed;
    // The refusal brings the dialog back instead of closing it, so it has to be cancelled in a
    // third step. The document must be unmodified after that.
    installed
        .then("Tnewsession",
              [](QWidget* w) {
                type_text(w, "id101", "moved");
                click(w, "id1");
              })
        .then("refusal",
              [](QWidget* box) {
                QCOMPARE(static_cast<QMessageBox*>(box)->text(),
                         QString(load_string(IDS_RENAME_INSTALLED)));
                answer(box, QMessageBox::Ok);
              })
        .then("Tnewsession", [](QWidget* w) { click(w, "id2"); });
    RUN(installed, trigger(CM_EDIT));
    QVERIFY(!window()->document().modified());

    // Renames through the Edit dialog. The last argument says whether the new name is stored
    // already and the replace question has to be expected.
    const auto rename = [&](const QString& from, const QString& to, bool replace) {
      select({"Sessions", from});
      modal_script script;
      script.then("Tnewsession", [to](QWidget* w) {
        type_text(w, "id101", to);
        click(w, "id1");
      });
      if (replace) script.then("replaceQuestion", [](QWidget* w) { answer(w, QMessageBox::Yes); });
      RUN(script, trigger(CM_EDIT));
    };
    rename("plain", "tmp3", false);
    QCOMPARE(children_of(item_at(tree(), {"Sessions"})), QStringList({"inst", "tmp3"}));
    QCOMPARE(children_of(item_at(tree(), {"Sessions", "tmp3"})),
             QStringList({"/CN=a*;  ;  10.0.0.1"}));
    // Onto a stored name: that session's own partners do not stay with the renamed one.
    rename("tmp3", "inst", true);
    QCOMPARE(children_of(item_at(tree(), {"Sessions"})), QStringList({"inst"}));
    QCOMPARE(children_of(item_at(tree(), {"Sessions", "inst"})),
             QStringList({"/CN=a*;  ;  10.0.0.1"}));
    trigger(CM_FILESAVE);
    QCOMPARE(czub_out(conf, first_password, {"-session", "-list"}), std::string("inst\n"));
    QCOMPARE(czub_out(conf, first_password, {"-partner", "-list", "-N", "inst"}),
             std::string("/CN=a*, , 10.0.0.1\n"));
    // Port 3 was plain's and port 1 was inst's: the session now called inst has the settings of
    // the one that was renamed, not just its partners.
    QCOMPARE(QString::fromStdString(czub_out(conf, first_password,
                                             {"-session", "-view", "-N", "inst"}))
                 .contains("Local port:           3\n"),
             true);
  }

  // New Session under a stored name, answered Yes: that session takes the new settings and
  // keeps its partners (it never trusts more than before).
  void a_new_session_under_a_stored_name_keeps_its_partners() {
    open_with(czub_config(), first_password);
    select({"Sessions"});
    modal_script script;
    script
        .then("Tnewsession",
              [](QWidget* w) {
                type_text(w, "id101", "plain");
                type_text(w, "id102", "9");
                type_text(w, "id103", "other");
                type_text(w, "id104", "10");
                click(w, "id1");
              })
        .then("replaceQuestion", [](QWidget* w) { answer(w, QMessageBox::Yes); });
    RUN(script, trigger(CM_NEWSESSION));
    QCOMPARE(std::string(window()->document().session("plain")->server), std::string("other"));
    QCOMPARE(window()->document().partners("plain"),
             std::vector<std::string>{"/CN=a*\t\t10.0.0.1"});
    QCOMPARE(children_of(item_at(tree(), {"Sessions", "plain"})),
             QStringList({"/CN=a*;  ;  10.0.0.1"}));
  }

  // A file opened by a relative path is offered to the service by its whole path: the service
  // does not run in the manager's folder.
  void install_offers_the_open_file_by_its_whole_path() {
    const std::string conf = czub_config();
    // The relative name needs the process to be in the test's directory, and the current directory
    // belongs to the whole process. It is noted here to be put back afterwards.
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(dir_->path());
    open_with("czub.zub", first_password);
    QCOMPARE(window()->document().path(), std::string("czub.zub"));
    select({"Sessions", "plain"});
    QString offered;
    modal_script script;
    script.then("Tinstallremote", [&](QWidget* w) {
      offered = w->findChild<QLineEdit*>("id103")->text();
      click(w, "id2");
    });
    // Written out instead of using RUN, because RUN would return at a failure, before the next
    // line restores the directory, and later tests would start in a folder that is removed.
    const bool ran = script.run([&] { trigger(CM_INSTALL); });
    std::filesystem::current_path(here);
    QVERIFY2(ran, qPrintable(script.problems().join("\n")));
    QCOMPARE(offered, QString::fromStdString(conf));
  }

  // A file that holds a session with a mode no agent knows (written by another program) opens
  // as it is: the view says so, and the session dialog shows neither box and will not store
  // the mode again.
  void a_session_with_a_mode_no_agent_knows_opens_as_it_is() {
    const std::string conf = czub_config();
    {
      // The document core writes the unusual mode directly, as the dialog would refuse it. The
      // block ends the document's life before the manager opens the same file.
      config_document doc;
      QVERIFY(doc.open(conf, first_password.toStdString()));
      // A record of its own: the stored one's texts belong to the configuration it replaces.
      const stored_session copy(
          session_xfer_from(doc.session("plain").get(), {"k"}, {"c"}, {"ca"}));
      session_record plain = copy.record();
      plain.sslmode = 100;
      QVERIFY(doc.store_session(plain));
      QCOMPARE(doc.save(true), config_document::save_outcome::saved);
    }
    open_with(conf, first_password);
    QCOMPARE(children_of(item_at(tree(), {"Sessions"})), QStringList({"inst", "plain"}));
    select({"Sessions", "plain"});
    modal_script view;
    view.then("Toview", [](QWidget* w) {
      const QString text = w->findChild<QPlainTextEdit*>("id101")->toPlainText();
      // The status must not be "ok" for a session that cannot be built, even though the file
      // itself opens normally.
      QVERIFY2(text.contains("SSL version:          unknown\n") &&
                   !text.contains("Session status:       ok\n"),
               qPrintable(text));
      click(w, "id1");
    });
    RUN(view, trigger(CM_VIEW));
    modal_script edit;
    // OK with neither box set is refused, and the dialog returns with the focus on the first of
    // the two boxes. Cancel then leaves the stored mode 100 untouched.
    edit.then("Tnewsession",
              [](QWidget* w) {
                QVERIFY(!w->findChild<QCheckBox*>("id120")->isChecked());
                QVERIFY(!w->findChild<QCheckBox*>("id121")->isChecked());
                click(w, "id1");
              })
        .then("refusal", [](QWidget* box) { answer(box, QMessageBox::Ok); })
        .then("Tnewsession", [](QWidget* w) {
          QCOMPARE(w->focusWidget(), w->findChild<QWidget*>("id120"));
          click(w, "id2");
        });
    RUN(edit, trigger(CM_EDIT));
    QCOMPARE(window()->document().session("plain")->sslmode, 100);
    QVERIFY(!window()->document().modified());
  }

  // Esc at File > New's password keeps the file that is open.
  void a_cancelled_new_file_keeps_the_open_one() {
    const std::string conf = czub_config();
    open_with(conf, first_password);
    modal_script script;
    script.then("password2", [](QWidget* w) {
      // reject() is what Esc calls. Queued, it runs from the dialog's event loop after this step
      // has returned, and not while the script is still inside it.
      QMetaObject::invokeMethod(static_cast<QDialog*>(w), "reject", Qt::QueuedConnection);
    });
    RUN(script, trigger(CM_FILENEW));
    QVERIFY(window()->document().is_open());
    QCOMPARE(window()->document().path(), conf);
    QCOMPARE(QString(window()->document().password()), first_password);
    QCOMPARE(children_of(item_at(tree(), {"Sessions"})), QStringList({"inst", "plain"}));
    QVERIFY(frame_->windowTitle().endsWith(QString::fromStdString(conf)));
  }

  // A Save As that cannot write says so of the file, in a list whose lines wrap.
  void a_failed_save_as_names_the_file() {
    open_with(czub_config(), first_password);
    const std::string folder = file("gone");
    // The folder has to exist while the file dialog is open, so that the dialog accepts the path;
    // it is taken away before the manager writes.
    std::filesystem::create_directories(folder);
    const std::string target = folder + "/copy.zub";
    modal_script script;
    script
        .then("fileDialog",
              [&](QWidget* w) {
                choose_file(w, QString::fromStdString(target));
                std::filesystem::remove_all(folder);  // before the dialog's OK comes through
              })
        .then("zuberror", [&](QWidget* w) {
          QCOMPARE(w->findChild<QLabel*>("id120")->text(), QString("Unable to write file"));
          auto* list = w->findChild<QPlainTextEdit*>("id101");
          const QString text = list->toPlainText();
          QVERIFY2(text.startsWith(QString::fromStdString(
                       "unable to write configuration file " + target +
                       ": No such file or directory\n")),
                   qPrintable(text));
          // The message has to speak of the file the user chose, not of a helper file with a .lock
          // name.
          QVERIFY2(!text.contains(".lock"), qPrintable(text));
          QCOMPARE(list->lineWrapMode(), QPlainTextEdit::WidgetWidth);
          click(w, "id1");
        });
    RUN(script, trigger(CM_FILESAVEAS));
    QVERIFY(!std::filesystem::exists(target));
    // A failed Save As does not move the document to the new path: the next Save still goes to the
    // old file.
    QCOMPARE(window()->document().path(), file("czub.zub"));
  }

  void key_generation_can_be_cancelled() {
    open_with(czub_config(), first_password);
    modal_script script;
    script
        .then("Tnewkey",
              [](QWidget* w) {
                type_text(w, "id101", "big");
                // A key of 16384 bits takes long enough that the gauge box is still up when the
                // script presses its Cancel button.
                type_text(w, "id102", "16384");
                click(w, "id1");
              })
        .then("Tkeybox", [](QWidget* w) { click(w, "id2"); });
    RUN(script, trigger(CM_NEWKEY));
    QVERIFY(window()->document().names("keys").empty());
    QCOMPARE(children_of(item_at(tree(), {"Keys"})), QStringList());
    // Nothing was stored: nothing to save.
    QVERIFY(!window()->document().modified());
    QVERIFY(!frame_->action(CM_FILESAVE)->isEnabled());
    QVERIFY(frame_->action(CM_NEWKEY)->isEnabled());  // the window is usable again
  }

  // Changes the layout, closes the frame, looks at the stored values and then starts a new frame,
  // which has to come up the same way.
  void window_layout_survives_a_restart() {
    QVERIFY(frame_->tool_bar()->isVisible());
    QCOMPARE(window()->GetSplitRatio(), 0.5);
    trigger(CM_TOOLBAR);
    QVERIFY(!frame_->action(CM_TOOLBAR)->isChecked());
    // Stored in thousandths, so 0.25 appears below as 250. A ratio outside 0 to 1 leaves the last
    // one in force.
    window()->SetSplitRatio(0.25);
    window()->SetSplitRatio(1.5);  // ignored
    window()->sessions_pane()->setColumnWidth(3, 155);
    frame_->setGeometry(40, 50, 700, 500);
    // Closing is what stores the state, so the values can be read back right after it.
    QVERIFY(frame_->close());
    {
      Treg reg(HKEY_CURRENT_USER, window_state_key);
      QCOMPARE(reg.ReadDword("Toolbar"), 0);
      QCOMPARE(reg.ReadDword("Statusbar"), 1);
      QCOMPARE(reg.ReadDword("SplitRatio"), 250);
      QCOMPARE(reg.ReadDword("WindowMode"), int(WINDOW_NORMAL));
      QCOMPARE(reg.ReadDword("WindowW"), 700);
      // Columns are numbered from one in the store and from zero in the widget: index 3 is
      // "Column4".
      QCOMPARE(reg.ReadDword("Column4"), 155);
    }
    new_frame();
    QVERIFY(frame_->tool_bar()->isHidden());
    QVERIFY(!frame_->action(CM_TOOLBAR)->isChecked());
    QVERIFY(!frame_->statusBar()->isHidden());
    QCOMPARE(window()->GetSplitRatio(), 0.25);
    QCOMPARE(window()->sessions_pane()->columnWidth(3), 155);
    QCOMPARE(frame_->geometry().size(), QSize(700, 500));
    // Only the sessions pane: the bar stays at the top when the window grows.
    trigger(CM_SESSIONSPANE);
    frame_->resize(720, 600);
    // The splitter gets its new size with pending events, so they have to run before its sizes
    // mean anything. A hidden pane has size 0.
    QCoreApplication::processEvents();
    QCOMPARE(window()->sizes().first(), 0);
    trigger(CM_CONFIGPANE);
    QCOMPARE(window()->sizes().last(), 0);
    // Tab and Shift+Tab move the focus between the panes.
    frame_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(frame_.get()));
    // Both panes must be showing again, as a hidden one cannot take the focus.
    trigger(CM_BOTHPANES);
    tree()->setFocus();
    QTest::keyClick(tree(), Qt::Key_Tab);
    QTRY_VERIFY(window()->sessions_pane()->hasFocus());
    // Qt reports Shift+Tab as the key Backtab, so the test has to send that key together with the
    // modifier.
    QTest::keyClick(window()->sessions_pane(), Qt::Key_Backtab, Qt::ShiftModifier);
    QTRY_VERIFY(tree()->hasFocus());
    QCOMPARE(window()->sessions_pane()->columnCount(), session_columns);
    QCOMPARE(window()->sessions_pane()->headerItem()->text(6), QString("Client name"));
  }

  // A state stored by an earlier run (or edited) never starts the program out of sight.
  void a_stored_state_never_hides_the_window_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QRect>("placement");
    QTest::addColumn<int>("ratio");
    // Each row spoils one thing and leaves the rest ordinary: the window mode, the position, or
    // the split at either end.
    QTest::newRow("minimized") << int(WINDOW_MINIMIZED) << QRect(40, 50, 700, 500) << 250;
    QTest::newRow("off every screen") << int(WINDOW_NORMAL) << QRect(-5000, -4000, 700, 500)
                                      << 250;
    QTest::newRow("tree hidden") << int(WINDOW_NORMAL) << QRect(40, 50, 700, 500) << 0;
    QTest::newRow("sessions hidden") << int(WINDOW_NORMAL) << QRect(40, 50, 700, 500) << 1000;
  }

  void a_stored_state_never_hides_the_window() {
    QFETCH(int, mode);
    QFETCH(QRect, placement);
    QFETCH(int, ratio);
    // The frame of init() is gone before the state is written, so it cannot store its own values
    // over the ones from the row.
    frame_.reset();
    write_frame_state(mode, {placement.x(), placement.y(), placement.width(), placement.height()},
                      true, true);
    // The rows hold whole thousandths: 250 becomes 0.25, while 0 and 1000 become 0.0 and 1.0, the
    // two ratios that would hide a pane completely.
    write_split_ratio(ratio / 1000.0);
    new_frame();
    QVERIFY(frame_->isVisible());
    QVERIFY(!frame_->isMinimized());
    QVERIFY(frame_->screen()->availableGeometry().intersects(frame_->geometry()));
    // A window brought back into sight is moved, not resized: even the row far off the screen
    // keeps 700 by 500.
    QCOMPARE(frame_->geometry().size(), placement.size());
    const double shown = window()->GetSplitRatio();
    QVERIFY2(shown > 0.0 && shown < 1.0, qPrintable(QString::number(shown)));
  }

  void the_sessions_columns_are_in_sight_at_the_first_size() {
    // The directory is fresh and holds no stored placement, so this is the built-in first size.
    QCOMPARE(frame_->size(), QSize(720, 560));
    QTreeWidget* pane = window()->sessions_pane();
    QCoreApplication::processEvents();
    const int last = session_columns - 1;
    // The left edge of the last column plus its width is its right edge within the visible area.
    // If that lies inside the viewport, no column needs scrolling to be seen.
    QVERIFY2(pane->header()->sectionViewportPosition(last) + pane->columnWidth(last) <=
                 pane->viewport()->width(),
             qPrintable(QString::number(pane->viewport()->width())));
  }

  // What is stored has to hold two things: that the window was maximized, and the placement it had
  // before. The second shows only after showNormal(). The waits are there because the window
  // system changes these states in its own time.
  void a_window_closed_maximized_returns_to_its_placement() {
    frame_->setGeometry(40, 50, 600, 400);
    frame_->showMaximized();
    QTRY_VERIFY(frame_->isMaximized());
    QVERIFY(frame_->close());
    new_frame();
    QTRY_VERIFY(frame_->isMaximized());
    frame_->showNormal();
    QTRY_COMPARE(frame_->geometry(), QRect(40, 50, 600, 400));
  }

  void help_follows_menus_and_dialogs() {
    QCOMPARE(current_help_context(), no_help_context);
    // F1 in the frame: the contents. The frame sits low on the screen.
    const QRect screen = frame_->screen()->availableGeometry();
    // The frame's top edge is 150 pixels above the lower end of the screen. A help window simply
    // opened over it would hang out at the bottom, so the check below proves that it is moved up.
    frame_->setGeometry(screen.x() + 10, screen.bottom() - 150, 300, 120);
    frame_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(frame_.get()));
    QTest::keyClick(frame_.get(), Qt::Key_F1);
    QVERIFY(frame_->help_viewer());
    QVERIFY(QString::fromStdString(frame_->help_viewer()->page()).endsWith("/zubserver/index.html"));
    // Over the frame, yet whole on the screen.
    QVERIFY2(screen.contains(frame_->help_viewer()->frameGeometry()),
             qPrintable(QStringLiteral("%1,%2 %3x%4 on %5x%6")
                            .arg(frame_->help_viewer()->x())
                            .arg(frame_->help_viewer()->y())
                            .arg(frame_->help_viewer()->width())
                            .arg(frame_->help_viewer()->height())
                            .arg(screen.width())
                            .arg(screen.height())));

    // F1 over Object > Delete..., and over the New popup (nothing).
    QMenu* object = nullptr;
    for (QAction* top : frame_->menuBar()->actions())
      if (top->text() == "&Object") object = top->menu();
    QVERIFY(object);
    // popup() returns at once, unlike exec(), so the test can go on and send keys to the open
    // menu.
    object->popup(frame_->mapToGlobal(QPoint(40, 40)));
    QTRY_VERIFY(object->isVisible());
    object->setActiveAction(frame_->action(CM_DELETE));  // greyed: no file is open
    QTest::keyClick(object, Qt::Key_F1);
    QCOMPARE(current_help_context(), int(CM_DELETE));
    QTRY_VERIFY(QString::fromStdString(frame_->help_viewer()->page()).endsWith("menus.html#delete"));
    object->setActiveAction(object->actions().first());  // the "&New" popup
    QTest::keyClick(object, Qt::Key_F1);
    QCOMPARE(current_help_context(), no_help_context);
    // Lets a change of page that was still under way arrive, so that the next check really shows
    // the page has stayed the same.
    QCoreApplication::processEvents();
    QVERIFY(QString::fromStdString(frame_->help_viewer()->page()).endsWith("menus.html#delete"));
    object->close();
    QCOMPARE(current_help_context(), no_help_context);

    // In a dialog its own topic, also after a nested dialog closed; the Help button too.
    open_with(czub_config(), first_password);
    // Waits up to five seconds for the page. The viewer is fetched again at each try and may be
    // null at first, since a help window can be closed with its dialog and a new one made.
    const auto page_shows = [&](const char* page) {
      QTRY_VERIFY_WITH_TIMEOUT(frame_->help_viewer() &&
                                   QString::fromStdString(frame_->help_viewer()->page()).endsWith(page),
                               5000);
    };
    modal_script script;
    script
        .then("Tnewsession",
              [&](QWidget* w) {
                QCOMPARE(current_help_context(), int(HELP_SESSION));
                QTest::keyClick(w, Qt::Key_F1);
                page_shows("/session.html");
                click(w, "id119");
              })
        .then("Tpickcipher",
              [&](QWidget* w) {
                QTest::keyClick(w, Qt::Key_F1);
                page_shows("/ciphers.html");
                click(w, "id2");
              })
        .then("Tnewsession", [&](QWidget* w) {
          QCOMPARE(current_help_context(), int(HELP_SESSION));
          // The help window of the closed picker went with it.
          QVERIFY(!frame_->help_viewer());
          // The Help button, id9, has to lead to the same page as F1 and opens a new help window
          // for it.
          click(w, "id9");
          page_shows("/session.html");
          click(w, "id2");
        });
    RUN(script, trigger(CM_NEWSESSION));
    QCOMPARE(current_help_context(), no_help_context);
  }

  // Without help pages the Help menu says so, and where it looked, rather than nothing.
  void help_says_when_its_pages_are_missing() {
    // Neither folder exists, so the frame finds no pages. The message must name both of them,
    // which tells the user where the pages could go.
    THelpFrame frame(std::vector<std::string>{file("nowhere"), file("nor-here")});
    modal_script script;
    script.then("helpMissing", [&](QWidget* w) {
      const QString text = static_cast<QMessageBox*>(w)->text();
      QVERIFY2(text.contains(QString::fromStdString(file("nowhere"))) &&
                   text.contains(QString::fromStdString(file("nor-here"))),
               qPrintable(text));
      answer(w, QMessageBox::Ok);
    });
    RUN(script, frame.CmHelpContents());
    QVERIFY(!frame.help_used());
    QVERIFY(!frame.help_viewer());
  }

  void start_up_with_and_without_a_file() {
    // TzubApp makes a frame of its own, so the one from init() is removed first. cleanup() copes
    // with frame_ being null.
    frame_.reset();
    {  // Without a file: the splash shows, and goes at the first click.
      TzubApp app("", ZUB_BIN_DIR "/zubmgr");
      app.InitMainWindow();
      QVERIFY(app.splash() && app.splash()->isVisible());
      app.InitInstance();
      QVERIFY(app.frame()->isVisible());
      QTest::mouseClick(app.splash(), Qt::LeftButton);
      // Either outcome will do: the splash may be deleted by the click or just hidden.
      QTRY_VERIFY(!app.splash() || !app.splash()->isVisible());
      QCOMPARE(app.frame()->windowTitle(), QString("ZUB Service Manager"));
    }
    // With a file: no splash; the password is asked once the frame shows.
    const std::string conf = czub_config();
    TzubApp app(conf, ZUB_BIN_DIR "/zubmgr");
    app.InitMainWindow();
    QVERIFY(!app.splash());
    modal_script script;
    script.then("password", [&](QWidget* w) {
      QVERIFY(app.frame()->isVisible());
      type_text(w, "id101", first_password);
      click(w, "id1");
    });
    // The password dialog appears after the start-up call has shown the frame, so waiting for the
    // open document belongs inside the command, where the script can still answer.
    RUN(script, {
      app.InitInstance();
      QTRY_VERIFY(app.frame()->window_client()->document().is_open());
    });
    QVERIFY(app.frame()->windowTitle().endsWith(QString::fromStdString(conf)));
    QCOMPARE(children_of(item_at(app.frame()->window_client()->tree(), {"Sessions"})),
             QStringList({"inst", "plain"}));
    // cleanup() looks only after frame_, so the document of this application is closed here before
    // the application object goes.
    app.frame()->window_client()->document().close();
  }

  void context_menu_offers_what_fits_the_item() {
    open_with(czub_config(), first_password);
    QTreeWidgetItem* key_folder = item_at(tree(), {"Keys"});
    // A point just above the lower edge of the tree. The check after it makes sure that no item
    // has grown down to there, since the menu depends on it.
    const QPoint empty_area(5, tree()->viewport()->height() - 3);
    QVERIFY(tree()->itemAt(empty_area) == nullptr);
    emit tree()->customContextMenuRequested(empty_area);
    QMenu* menu = nullptr;
    // The assignment inside the check is repeated until a popup is up, so the pointer is set once
    // the wait succeeds.
    QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
    QCOMPARE(menu->actions().size(), 1);
    QCOMPARE(menu->actions()[0]->text(), QString("(Empty)"));
    QVERIFY(!menu->actions()[0]->isEnabled());
    menu->close();

    // On a partner: Delete asks, No keeps it.
    QTreeWidgetItem* partner = item_at(tree(), {"Sessions", "plain", "/CN=a*;  ;  10.0.0.1"});
    QVERIFY(key_folder && partner);
    // Scrolling to the item also opens the folders above it. Without that a collapsed partner
    // would have no rectangle to take the centre of.
    tree()->scrollToItem(partner);
    const QPoint on_partner = tree()->visualItemRect(partner).center();
    emit tree()->customContextMenuRequested(on_partner);
    QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
    // Asking for the menu must also select the item under the pointer, otherwise Delete would act
    // on whatever was selected before.
    QCOMPARE(window()->selection().kind, int(KIND_PARTNER));
    QStringList texts;
    for (QAction* action : menu->actions()) texts << action->text();
    QCOMPARE(texts, QStringList({"Delete...", "Edit..."}));
    modal_script script;
    script.then("deleteQuestion", [](QWidget* w) {
      auto* box = static_cast<QMessageBox*>(w);
      QCOMPARE(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::No));
      answer(w, QMessageBox::No);
    });
    // The first entry was just checked to be "Delete...". It is triggered from the menu itself, to
    // show that the menu's entry is connected to the same command with the same question.
    QAction* remove = menu->actions()[0];
    RUN(script, remove->trigger());
    QCOMPARE(window()->document().partners("plain").size(), std::size_t(1));
    QVERIFY(!window()->document().modified());
  }
};

// Supplies main() with a QApplication and runs the class's slots. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(main_window_test)
#include "main_window_test.moc"
