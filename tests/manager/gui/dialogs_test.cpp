// The manager's dialogs driven by their controls' object names: what each refuses on OK (one
// message box per failed test, the dialog staying open), what it hands back, and the password
// field that never keeps its text in a Qt string.

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <openssl/bio.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "manager/core/mgr_strings.h"
#include "manager/gui/newcert.h"
#include "manager/gui/password.h"
#include "manager/gui/password2.h"
#include "manager/gui/secret_edit.h"
#include "manager/gui/tinstallremote.h"
#include "manager/gui/tkeybox.h"
#include "manager/gui/tnewkey.h"
#include "manager/gui/tnewpartner.h"
#include "manager/gui/tnewreq.h"
#include "manager/gui/tnewsession.h"
#include "manager/gui/topenremote.h"
#include "manager/gui/toview.h"
#include "manager/gui/tpickcipher.h"
#include "manager/gui/zuberror.h"
#include "secconf/secconf_values.h"
#include "tests/manager/gui/modal_script.h"

using namespace zub;
using zub::test::answer;
using zub::test::click;
using zub::test::modal_script;
using zub::test::type_text;

namespace {

QString text_of(int id) { return QString::fromUtf8(load_string(id)); }

// Accepts a refusal box, expecting its text.
modal_script::step refused(int id) {
  // The id is captured by value because the step runs later, when the box appears and this
  // function has long returned.
  return [id](QWidget* box) {
    QCOMPARE(static_cast<QMessageBox*>(box)->text(), text_of(id));
    answer(box, QMessageBox::Ok);
  };
}

// A name or field the command layer would refuse after the dialog closed: the dialog refuses
// it itself, stays open with every typed value and puts the focus on the field in error.
struct refused_entry {
  const char* row;
  // A factory rather than a dialog, because the table is built before any dialog is wanted; the
  // caller owns what it returns.
  std::function<QDialog*()> make;
  // Typed in this order before OK; the same pairs are compared again after the refusal.
  std::vector<std::pair<const char*, QString>> typed;  // field, text
  int message;
  const char* field_in_error;
  std::vector<const char*> unticked = {};  // boxes cleared before OK
};

// The transfer object has to outlive the lambda that makes the dialog, because Tnewsession writes
// its result into it on OK; hence the static. Each call refills it, so nothing passes from row to
// row, but two dialogs made this way at the same time would share it.
TnewsessionXfer& scratch_session() {
  static TnewsessionXfer xfer;
  // A null record means a new session; the lists are the names offered for key, certificate and
  // root.
  xfer = session_xfer_from(nullptr, {"k"}, {"c"}, {"r"});
  return xfer;
}

const std::vector<refused_entry>& refused_entries() {
  // Apart from the field in error the rows hold acceptable values, so that a single refusal
  // appears. The port 70000 exceeds 65535, while the local port https in the same row passes
  // because a service name is accepted; abc is a word that names no service. The row with neither
  // SSL box fills the four text fields correctly and relies on its unticked list.
  static const std::vector<refused_entry> entries = {
      {"key named like a section", [] { return new Tnewkey(nullptr, {"gw"}); },
       {{"id101", "keys"}, {"id102", "4096"}}, IDS_NAME_RESERVED, "id101"},
      {"key named ENV", [] { return new Tnewkey(nullptr, {"gw"}); },
       {{"id101", "ENV"}, {"id102", "4096"}}, IDS_NAME_RESERVED, "id101"},
      {"key name already used", [] { return new Tnewkey(nullptr, {"gw"}); },
       {{"id101", "gw"}, {"id102", "4096"}}, IDS_KEY_EXISTS, "id101"},
      {"key too short", [] { return new Tnewkey(nullptr, {"gw"}); },
       {{"id101", "gw2"}, {"id102", "1024"}}, IDS_KEY_TOO_SHORT, "id102"},
      {"certificate named roots", [] { return new newcert(nullptr, false); },
       {{"id101", "roots"}}, IDS_NAME_RESERVED, "id101"},
      {"request subject without slashes", [] { return new Tnewreq(nullptr); },
       {{"id101", "C=DE, CN=gw"}}, IDS_SUBJECT_INVALID, "id101"},
      {"session named keys",
       [] { return new Tnewsession(nullptr, scratch_session(), HELP_SESSION); },
       {{"id101", "keys"}, {"id102", "8443"}, {"id103", "host"}, {"id104", "80"}},
       IDS_NAME_RESERVED, "id101"},
      {"session without server host",
       [] { return new Tnewsession(nullptr, scratch_session(), HELP_SESSION); },
       {{"id101", "web"}, {"id102", "8443"}, {"id104", "80"}}, IDS_SERVER_HOST_EMPTY, "id103"},
      // What the agents refuse at their start is refused here, before it is stored.
      {"session local port a word",
       [] { return new Tnewsession(nullptr, scratch_session(), HELP_SESSION); },
       {{"id101", "web"}, {"id102", "abc"}, {"id103", "host"}, {"id104", "80"}},
       IDS_LOCAL_PORT_UNKNOWN, "id102"},
      {"session server port beyond 65535",
       [] { return new Tnewsession(nullptr, scratch_session(), HELP_SESSION); },
       {{"id101", "web"}, {"id102", "https"}, {"id103", "host"}, {"id104", "70000"}},
       IDS_SERVER_PORT_UNKNOWN, "id104"},
      {"session cipher list the agents refuse",
       [] { return new Tnewsession(nullptr, scratch_session(), HELP_SESSION); },
       {{"id101", "web"}, {"id102", "8443"}, {"id103", "host"}, {"id104", "80"},
        {"id109", "aNULL"}},
       IDS_CIPHER_LIST_REFUSED, "id109"},
      {"session with neither SSL box",
       [] { return new Tnewsession(nullptr, scratch_session(), HELP_SESSION); },
       {{"id101", "web"}, {"id102", "8443"}, {"id103", "host"}, {"id104", "80"}},
       IDS_SSL_VERSION_NONE, "id120", {"id120", "id121"}},
  };
  return entries;
}

// What a dialog offers before anything is typed: after `before` (an earlier run in this run
// of the program, or nothing), the control named `control` shows `shown` (a text, or "ticked"
// and "unticked" for a box).
struct dialog_default {
  const char* row;
  // Runs before the dialog is made, to put remembered values into a known state.
  std::function<void()> before;
  std::function<QDialog*()> make;
  // Must name a check box or a line edit, the two kinds the test can read.
  const char* control;
  QString shown;
};

// An install of `file` on `computer` confirmed with these values.
void install_confirmed(const std::string& computer, const std::string& file,
                       const QString& config, bool boxes) {
  // The dialog is not shown: its controls are set directly and accept is called as OK would. After
  // that the accepted values are remembered outside the dialog, which is gone when this function
  // returns.
  Tinstallremote dialog(nullptr, computer, file);
  dialog.findChild<QLineEdit*>("id102")->setText("/usr/sbin/zubcc");
  dialog.findChild<QLineEdit*>("id103")->setText(config);
  dialog.findChild<QCheckBox*>("id101")->setChecked(boxes);
  dialog.findChild<QCheckBox*>("id104")->setChecked(boxes);
  dialog.accept();
}

const std::vector<dialog_default>& dialog_defaults() {
  // The configuration path and the password box come back as entered when both computer and file
  // match. With /srv/server.zub installed first and /srv/client.zub open now, the program path
  // /usr/sbin/zubcc stays, but the configuration path becomes the open file and the boxes are
  // cleared. Remembered values outlive the dialogs, so each install row sets up its own earlier
  // run instead of relying on the row before it.
  static const std::vector<dialog_default> rows = {
      // A new session's boxes give the mode every agent starts.
      {"new session SSL2", [] {},
       [] { return new Tnewsession(nullptr, scratch_session(), HELP_SESSION); }, "id120",
       "ticked"},
      {"new session SSL3", [] {},
       [] { return new Tnewsession(nullptr, scratch_session(), HELP_SESSION); }, "id121",
       "ticked"},
      // The file to install is the one open, not the last one installed; a password stored for
      // that one is no choice made for this one.
      {"install offers the open file",
       [] { install_confirmed(".", "/srv/server.zub", "/srv/server.zub", true); },
       [] { return new Tinstallremote(nullptr, ".", "/srv/client.zub"); }, "id103",
       "/srv/client.zub"},
      {"install of another file stores no password",
       [] { install_confirmed(".", "/srv/server.zub", "/srv/server.zub", true); },
       [] { return new Tinstallremote(nullptr, ".", "/srv/client.zub"); }, "id101", "unticked"},
      {"install of another file starts on demand",
       [] { install_confirmed(".", "/srv/server.zub", "/srv/server.zub", true); },
       [] { return new Tinstallremote(nullptr, ".", "/srv/client.zub"); }, "id104", "unticked"},
      {"install keeps the program path",
       [] { install_confirmed(".", "/srv/server.zub", "/srv/server.zub", true); },
       [] { return new Tinstallremote(nullptr, ".", "/srv/client.zub"); }, "id102",
       "/usr/sbin/zubcc"},
      // Of the same file on the same computer again: as entered last.
      {"install of the same file keeps its path there",
       [] { install_confirmed("gw", "/srv/client.zub", "/etc/zub/client.zub", true); },
       [] { return new Tinstallremote(nullptr, "gw", "/srv/client.zub"); }, "id103",
       "/etc/zub/client.zub"},
      {"install of the same file keeps its boxes",
       [] { install_confirmed("gw", "/srv/client.zub", "/etc/zub/client.zub", true); },
       [] { return new Tinstallremote(nullptr, "gw", "/srv/client.zub"); }, "id101", "ticked"},
      {"install of the same file on another computer offers the open file",
       [] { install_confirmed("gw", "/srv/client.zub", "/etc/zub/client.zub", true); },
       [] { return new Tinstallremote(nullptr, ".", "/srv/client.zub"); }, "id103",
       "/srv/client.zub"},
  };
  return rows;
}

// A macro and not a function, so that QVERIFY2 leaves the test itself when the script had problems
// and the comparisons after it do not run on a half-finished dialog. The command is wrapped in a
// lambda because run has to be ready to answer the windows while exec blocks. The do-while makes
// it one statement.
#define RUN(script, command)                                                     \
  do {                                                                           \
    const bool ran = (script).run([&] { command; });                             \
    QVERIFY2(ran, qPrintable((script).problems().join("\n")));                   \
  } while (0)

}  // namespace

// Qt Test runs the private slots as tests in the order they are declared; a slot ending in _data
// supplies the rows for the one of the same name. The dialogs are found by their object names and
// their controls by ids such as id101, where id1 is OK and id2 is Cancel. Some dialogs remember
// their last accepted values within the process, so a slot can see what an earlier one left.
class dialogs_test : public QObject {
  Q_OBJECT

 private slots:
  void new_key_runs_every_test_and_stays_open() {
    Tnewkey dialog(nullptr);
    // Neither Accepted nor Rejected, so an exec that was not reached cannot pass for a result.
    int result = -1;
    modal_script script;
    // The script lists the windows in the order they must come up, with what to do in each.
    // Clicking OK with two bad fields brings two boxes in a row, name first, since this dialog
    // does not stop at its first failed test.
    script
        .then("Tnewkey",
              [](QWidget* w) {
                QCOMPARE(w->findChild<QLineEdit*>("id102")->text(), QString("2048"));
                type_text(w, "id101", "a b");
                type_text(w, "id102", "3x0a0");  // only digits get in
                QCOMPARE(w->findChild<QLineEdit*>("id102")->text(), QString("300"));
                click(w, "id1");
              })
        .then("refusal", refused(IDS_NAME_NOT_ALPHANUMERIC))
        .then("refusal", refused(IDS_KEY_TOO_SHORT))
        .then("Tnewkey",
              [](QWidget* w) {
                type_text(w, "id101", "");
                // An empty length counts as too short and has no message of its own.
                type_text(w, "id102", "");
                click(w, "id1");
              })
        .then("refusal", refused(IDS_NAME_EMPTY))
        .then("refusal", refused(IDS_KEY_TOO_SHORT))
        .then("Tnewkey",
              [](QWidget* w) {
                type_text(w, "id101", "gw_1");
                type_text(w, "id102", "16385");
                click(w, "id1");
              })
        .then("refusal", refused(IDS_KEY_TOO_LONG))
        .then("Tnewkey", [](QWidget* w) {
          // The name is not typed again: the dialog still holds gw_1 from the step before, as the
          // result shows.
          type_text(w, "id102", "4096");
          click(w, "id1");
        });
    RUN(script, result = dialog.exec());
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(QString::fromStdString(dialog.name()), QString("gw_1"));
    QCOMPARE(dialog.bits(), 4096);
  }

  void a_refused_entry_keeps_the_dialog_open_on_the_field_in_error_data() {
    // The column carries an index, because QFETCH needs a type known to Qt's meta-type system and
    // refused_entry is not registered there.
    QTest::addColumn<int>("entry");
    for (std::size_t i = 0; i < refused_entries().size(); ++i)
      QTest::newRow(refused_entries()[i].row) << static_cast<int>(i);
  }

  void a_refused_entry_keeps_the_dialog_open_on_the_field_in_error() {
    QFETCH(int, entry);
    const refused_entry& e = refused_entries()[static_cast<std::size_t>(entry)];
    std::unique_ptr<QDialog> dialog(e.make());
    const QString name = dialog->objectName();
    modal_script script;
    script
        .then(name,
              [&e](QWidget* w) {
                for (const auto& [field, text] : e.typed) type_text(w, field, text);
                for (const char* box : e.unticked) w->findChild<QCheckBox*>(box)->setChecked(false);
                click(w, "id1");
              })
        .then("refusal", refused(e.message))
        .then(name, [&e](QWidget* w) {
          // focusWidget gives the child holding the focus inside this window even if the desktop
          // has not made the window active.
          QCOMPARE(w->focusWidget(), w->findChild<QWidget*>(e.field_in_error));
          for (const auto& [field, text] : e.typed)
            QCOMPARE(w->findChild<QLineEdit*>(field)->text(), text);
          // Cancel ends exec; a dialog that had wrongly closed on OK would not give Rejected here.
          click(w, "id2");
        });
    int result = -1;
    RUN(script, result = dialog->exec());
    QCOMPARE(result, int(QDialog::Rejected));
  }

  void a_dialog_offers_what_fits_what_is_open_data() {
    QTest::addColumn<int>("row");
    for (std::size_t i = 0; i < dialog_defaults().size(); ++i)
      QTest::newRow(dialog_defaults()[i].row) << static_cast<int>(i);
  }

  void a_dialog_offers_what_fits_what_is_open() {
    QFETCH(int, row);
    const dialog_default& d = dialog_defaults()[static_cast<std::size_t>(row)];
    // Has to come before make, because the dialog fills its controls from the remembered values
    // while it is constructed.
    d.before();
    std::unique_ptr<QDialog> dialog(d.make());
    QWidget* control = dialog->findChild<QWidget*>(d.control);
    QVERIFY(control);
    if (auto* box = qobject_cast<QCheckBox*>(control))
      QCOMPARE(box->isChecked() ? QString("ticked") : QString("unticked"), d.shown);
    else
      QCOMPARE(static_cast<QLineEdit*>(control)->text(), d.shown);
  }

  // A session made with the dialog's defaults is one the agents start.
  void a_new_session_with_the_defaults_stores_a_mode_every_agent_starts() {
    TnewsessionXfer xfer = session_xfer_from(nullptr, {"k"}, {"c"}, {"r"});
    Tnewsession dialog(nullptr, xfer, HELP_SESSION);
    modal_script script;
    // Fills just the four required texts and leaves the boxes alone, so the stored mode comes from
    // the defaults.
    script.then("Tnewsession", [](QWidget* w) {
      type_text(w, "id101", "web");
      type_text(w, "id102", "8443");
      type_text(w, "id103", "host");
      type_text(w, "id104", "80");
      click(w, "id1");
    });
    int result = -1;
    RUN(script, result = dialog.exec());
    QCOMPARE(result, int(QDialog::Accepted));
    const stored_session stored(xfer);
    QVERIFY(secconf_sslmode_known(stored.record().sslmode));
    QCOMPARE(QString(secconf_sslmode_text(stored.record().sslmode)), QString("TLS 1.2 or later"));
  }

  // zubsc's install checks, answered on OK: the dialog stays open and says why.
  void install_refuses_a_service_that_could_not_work() {
    Tinstallremote dialog(nullptr, ".", "/srv/client.zub");
    std::vector<std::string> checked;
    // An empty answer lets the install go on; other text is the reason and appears after the fixed
    // words "Unable to install service". The check gets the values as they stand in the dialog at
    // OK.
    dialog.check_with([&](const TinstallremoteXfer& choice) {
      checked.push_back(choice.program);
      return choice.program == "/usr/sbin/zubcc" ? std::string()
                                                : "the program " + choice.program +
                                                      " does not exist";
    });
    modal_script script;
    script
        .then("Tinstallremote",
              [](QWidget* w) {
                type_text(w, "id102", "/usr/sbin/zubc");
                click(w, "id1");
              })
        .then("refusal",
              [](QWidget* box) {
                QCOMPARE(static_cast<QMessageBox*>(box)->text(),
                         QString("Unable to install service: the program /usr/sbin/zubc does "
                                 "not exist"));
                answer(box, QMessageBox::Ok);
              })
        .then("Tinstallremote", [](QWidget* w) {
          QCOMPARE(w->findChild<QLineEdit*>("id103")->text(), QString("/srv/client.zub"));
          type_text(w, "id102", "/usr/sbin/zubcc");
          click(w, "id1");
        });
    int result = -1;
    RUN(script, result = dialog.exec());
    QCOMPARE(result, int(QDialog::Accepted));
    // One check for each OK, in order, so a refusal is not remembered and the corrected path is
    // tested afresh.
    QCOMPARE(checked, (std::vector<std::string>{"/usr/sbin/zubc", "/usr/sbin/zubcc"}));
  }

  // Both tests run on each OK, so the expected boxes follow from the two fields: 1234567 twice is
  // too short but equal and gives one box, 1234567 against 1234568 is short and different and
  // gives two.
  void new_password_is_typed_twice_and_at_least_eight_characters() {
    password2 dialog(nullptr);
    modal_script script;
    script
        .then("password2",
              [](QWidget* w) {
                type_text(w, "id101", "1234567");
                type_text(w, "id102", "1234567");
                click(w, "id1");
              })
        .then("refusal", refused(IDS_PASSWORD_TOO_SHORT))
        .then("password2",
              [](QWidget* w) {
                type_text(w, "id102", "1234568");
                click(w, "id1");
              })
        .then("refusal", refused(IDS_PASSWORD_TOO_SHORT))
        .then("refusal", refused(IDS_PASSWORDS_DIFFER))
        .then("password2",
              [](QWidget* w) {
                // Eight characters satisfy the length, and the fields differ in the case of one
                // letter, so the comparison has to be case-sensitive.
                type_text(w, "id101", "Password");
                type_text(w, "id102", "password");
                click(w, "id1");
              })
        .then("refusal", refused(IDS_PASSWORDS_DIFFER))
        .then("password2", [](QWidget* w) {
          type_text(w, "id102", "Password");
          click(w, "id1");
        });
    int result = -1;
    RUN(script, result = dialog.exec());
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(QString::fromStdString(std::string(dialog.GetPassword())), QString("Password"));
    dialog.wipe();
    QVERIFY(dialog.GetPassword().empty());
  }

  void enter_password_takes_one_character_and_escape_cancels() {
    {
      password dialog(nullptr);
      modal_script script;
      script.then("password", [](QWidget* w) { click(w, "id1"); })
          .then("refusal", refused(IDS_PASSWORD_TOO_SHORT))
          .then("password", [](QWidget* w) {
            // One character is enough here: the minimum of eight belongs to choosing a new
            // password, not to entering an existing one.
            type_text(w, "id101", "x");
            click(w, "id1");
          });
      int result = -1;
      RUN(script, result = dialog.exec());
      QCOMPARE(result, int(QDialog::Accepted));
      QCOMPARE(QString::fromStdString(std::string(dialog.GetPassword())), QString("x"));
    }
    password dialog(nullptr);
    modal_script script;
    script.then("password", [](QWidget* w) {
      type_text(w, "id101", "typed");
      // Sent to the field, not to the dialog, so the field has to pass Escape on for the dialog to
      // close.
      QTest::keyClick(w->findChild<QWidget*>("id101"), Qt::Key_Escape);
    });
    int result = -1;
    RUN(script, result = dialog.exec());
    QCOMPARE(result, int(QDialog::Rejected));
  }

  void password_field_shows_bullets_and_keeps_utf8_bytes() {
    secret_edit field;
    field.show();
    QTest::keyClicks(&field, "ab");
    // The event is built by hand to carry a character outside ASCII: its text becomes the two
    // UTF-8 bytes c3 a4.
    QKeyEvent umlaut(QEvent::KeyPress, Qt::Key_Adiaeresis, Qt::NoModifier, QString::fromUtf8("\xc3\xa4"));
    QApplication::sendEvent(&field, &umlaut);
    // Four bytes stand for three characters, and the next line expects three bullets, so display
    // and deletion go by characters and not by bytes.
    QCOMPARE(field.secret(), std::string_view("ab\xc3\xa4"));
    QCOMPARE(field.text(), QString(3, QChar(0x2022)));  // the widget never holds the text
    QTest::keyClick(&field, Qt::Key_Backspace);         // a whole character goes
    // Removing a single byte would have left a stray c3 behind ab.
    QCOMPARE(field.secret(), std::string_view("ab"));
    QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);  // select all, then type over
    QTest::keyClicks(&field, "z");
    QCOMPARE(field.secret(), std::string_view("z"));
    QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);  // no paste
    QCOMPARE(field.secret(), std::string_view("z"));
    // Clears the bytes and the bullets together; leftover bullets would still tell the length.
    field.wipe();
    QVERIFY(field.secret().empty());
    QVERIFY(field.text().isEmpty());
  }

  void partner_needs_two_characters_and_cancel_keeps_the_buffer() {
    partner_fields buffer{"/CN=old", "m", "", ""};
    {
      Tnewpartner dialog(nullptr, buffer);
      modal_script script;
      script
          .then("Tnewpartner",
                [](QWidget* w) {
                  QCOMPARE(w->findChild<QLineEdit*>("id101")->text(), QString("/CN=old"));
                  // One character is refused with the same message as an empty name.
                  type_text(w, "id101", "*");
                  type_text(w, "id103", "not an address");
                  click(w, "id1");
                })
          .then("refusal", refused(IDS_NAME_EMPTY))
          .then("Tnewpartner", [](QWidget* w) { click(w, "id2"); });
      RUN(script, dialog.exec());
      // The typed values stay in the controls until OK, so Cancel leaves the star and the address
      // out of the buffer.
      QCOMPARE(buffer, (partner_fields{"/CN=old", "m", "", ""}));
    }
    Tnewpartner dialog(nullptr, buffer);
    modal_script script;
    script.then("Tnewpartner", [](QWidget* w) {
      type_text(w, "id101", "/CN=new*");
      type_text(w, "id103", "not an address");  // the form of an address is not tested
      click(w, "id1");
    });
    RUN(script, dialog.exec());
    QCOMPARE(buffer, (partner_fields{"/CN=new*", "m", "not an address", ""}));
  }

  void remote_computer_name_loses_its_backslashes_and_hostile_names_are_refused() {
    {
      Topenremote dialog(nullptr);
      modal_script script;
      script
          .then("Topenremote",
                [](QWidget* w) {
                  // Two backslashes in the field once the C++ escapes are read; after stripping
                  // them nothing is left, which counts as empty.
                  type_text(w, "id101", "\\\\");  // nothing but backslashes
                  click(w, "id1");
                })
          .then("refusal", refused(IDS_REMOTE_NAME_EMPTY))
          .then("Topenremote",
                [](QWidget* w) {
                  // A program given this name as an argument could take the leading dash for an
                  // option.
                  type_text(w, "id101", "-oProxyCommand=touch x");
                  click(w, "id1");
                })
          .then("refusal",
                [](QWidget* box) {
                  QVERIFY(static_cast<QMessageBox*>(box)->text().contains("begins with '-'"));
                  answer(box, QMessageBox::Ok);
                })
          .then("Topenremote",
                [](QWidget* w) {
                  // The semicolon would end the command if the name reached a shell.
                  type_text(w, "id101", "gw;reboot");
                  click(w, "id1");
                })
          .then("refusal", [](QWidget* box) { answer(box, QMessageBox::Ok); })
          .then("Topenremote", [](QWidget* w) {
            type_text(w, "id101", "\\\\gateway.example.org");
            click(w, "id1");
          });
      RUN(script, dialog.exec());
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
      // The result has lost the backslashes, while the field offered next time still shows them as
      // typed.
      QCOMPARE(QString::fromStdString(dialog.GetData()), QString("gateway.example.org"));
    }
    // The name typed last is offered again.
    Topenremote again(nullptr);
    QCOMPARE(again.findChild<QLineEdit*>("id101")->text(), QString("\\\\gateway.example.org"));
  }

  void install_service_wants_both_paths_and_keeps_them_for_the_next_run() {
    {
      // In its own block, so that the values found by the second dialog must have been kept
      // outside the first.
      Tinstallremote dialog(nullptr);
      modal_script script;
      script
          .then("Tinstallremote", [](QWidget* w) { click(w, "id1"); })
          .then("refusal", refused(IDS_REMOTE_PROGRAM_EMPTY))  // only the first failure
          .then("Tinstallremote",
                [](QWidget* w) {
                  // With the program filled in, the test moves on to the configuration path: the
                  // first failure ends the checking here, unlike in Tnewkey.
                  type_text(w, "id102", "/usr/bin/zubss");
                  click(w, "id1");
                })
          .then("refusal", refused(IDS_REMOTE_CONFIG_EMPTY))
          .then("Tinstallremote", [](QWidget* w) {
            type_text(w, "id103", "/etc/zub/site.zub");
            w->findChild<QCheckBox*>("id101")->setChecked(true);
            click(w, "id1");
          });
      RUN(script, dialog.exec());
      const TinstallremoteXfer& data = dialog.GetData();
      QCOMPARE(QString::fromStdString(data.program), QString("/usr/bin/zubss"));
      QCOMPARE(QString::fromStdString(data.config), QString("/etc/zub/site.zub"));
      QVERIFY(data.store_password);
      QVERIFY(!data.start_automatically);
    }
    Tinstallremote again(nullptr);
    QCOMPARE(again.findChild<QLineEdit*>("id102")->text(), QString("/usr/bin/zubss"));
    QVERIFY(again.findChild<QCheckBox*>("id101")->isChecked());
    // Cancel keeps the buffer as it was.
    modal_script script;
    script.then("Tinstallremote", [](QWidget* w) {
      type_text(w, "id103", "/elsewhere.zub");
      click(w, "id2");
    });
    RUN(script, again.exec());
    // GetData returns the accepted values, not what stands in the field, so the typed
    // /elsewhere.zub is absent.
    QCOMPARE(QString::fromStdString(again.GetData().config), QString("/etc/zub/site.zub"));
  }

  void certificate_name_refuses_a_dot() {
    newcert dialog(nullptr, true);
    QCOMPARE(dialog.windowTitle(), QString("Name of the new CA certificate"));
    modal_script script;
    script
        .then("newcert",
              [](QWidget* w) {
                type_text(w, "id101", "ca.crt");
                click(w, "id1");
              })
        .then("refusal", refused(IDS_NAME_NOT_ALPHANUMERIC))
        .then("newcert", [](QWidget* w) {
          type_text(w, "id101", "ca_crt");
          click(w, "id1");
        });
    RUN(script, dialog.exec());
    QCOMPARE(QString::fromStdString(dialog.name()), QString("ca_crt"));
  }

  void session_dialog_checks_in_order_and_keeps_what_it_does_not_edit() {
    session_record stored{};
    stored.name = "web";
    stored.port = "";
    stored.server = "";
    stored.serverport = "80";
    stored.key = "k";
    stored.cert = "c";
    // Not among the roots offered below, which hold just r1, as if the root had been deleted
    // since. The dialog must still show it and store it again instead of switching to another.
    stored.root = "deleted_root";
    stored.command = "kept command";
    stored.autoclose = 1;
    stored.minres = 1;
    // Mode 2 shows as id120 off and id121 on; ticking id120 as well turns it into mode 1, as the
    // end of the test expects.
    stored.sslmode = 2;
    // Passing the record makes this an edit: the dialog starts from its values, and the command
    // and autoclose, which this script leaves alone, travel through xfer unchanged.
    TnewsessionXfer xfer = session_xfer_from(&stored, {"k"}, {"c"}, {"r1"});
    Tnewsession dialog(nullptr, xfer, HELP_SESSION);
    modal_script script;
    script
        .then("Tnewsession",
              [](QWidget* w) {
                // Shown, kept, not changeable.
                QVERIFY(!w->findChild<QWidget*>("id112")->isEnabled());
                QVERIFY(!w->findChild<QWidget*>("id114")->isEnabled());
                QVERIFY(!w->findChild<QWidget*>("id115")->isEnabled());
                QCOMPARE(w->findChild<QLineEdit*>("id112")->text(), QString("kept command"));
                QCOMPARE(w->findChild<QComboBox*>("id108")->currentText(), QString("deleted_root"));
                QVERIFY(!w->findChild<QCheckBox*>("id120")->isChecked());
                QVERIFY(w->findChild<QCheckBox*>("id121")->isChecked());
                type_text(w, "id101", "");
                click(w, "id1");
              })
        .then("refusal", refused(IDS_NAME_EMPTY))
        .then("Tnewsession",
              [](QWidget* w) {
                type_text(w, "id101", "web-2");
                click(w, "id1");
              })
        .then("refusal", refused(IDS_NAME_NOT_ALPHANUMERIC))
        .then("Tnewsession",
              [](QWidget* w) {
                type_text(w, "id101", "web2");
                click(w, "id1");  // port and host are both empty: only the port is named
              })
        .then("refusal", refused(IDS_LOCAL_PORT_EMPTY))
        .then("Tnewsession",
              [](QWidget* w) {
                type_text(w, "id102", "8443");
                type_text(w, "id103", "host");
                w->findChild<QCheckBox*>("id120")->setChecked(true);
                click(w, "id1");
              });
    RUN(script, dialog.exec());
    stored_session back(xfer);
    QCOMPARE(QString(back.record().name), QString("web2"));
    QCOMPARE(QString(back.record().root), QString("deleted_root"));
    QCOMPARE(QString(back.record().command), QString("kept command"));
    QCOMPARE(back.record().autoclose, 1);
    QCOMPARE(back.record().sslmode, 1);
  }

  void cipher_picker_selects_known_suites_and_keeps_the_rest() {
    const auto& rows = picker_ciphers();
    // The names come from the picker's own list, so the test does not depend on which suites the
    // library offers; two are needed, since rows 0 and 1 are read below.
    QVERIFY(rows.size() >= 2);
    TnewsessionXfer xfer = session_xfer_from(nullptr, {}, {}, {});
    Tnewsession dialog(nullptr, xfer, HELP_SESSION);
    const QString second = QString::fromStdString(rows[1].name);
    const QString first = QString::fromStdString(rows[0].name);
    modal_script script;
    script
        .then("Tnewsession",
              [&](QWidget* w) {
                // Spaces around the names and the empty piece after the last colon are to be
                // ignored. HIGH is no row of the picker, so it goes into the kept text.
                type_text(w, "id109", " " + second + " : HIGH :");
                click(w, "id119");
              })
        .then("Tpickcipher",
              [&](QWidget* w) {
                auto* list = w->findChild<QListWidget*>("id101");
                QVERIFY(!list->item(0)->isSelected());
                QVERIFY(list->item(1)->isSelected());
                QCOMPARE(w->findChild<QLabel*>("keptText")->text(), QString("HIGH"));
                list->item(0)->setSelected(true);
                click(w, "id1");
              })
        .then("Tnewsession",
              [&](QWidget* w) {
                // Selected rows come first in list order, so the newly chosen row 0 precedes row
                // 1, and the kept text is added at the end.
                QCOMPARE(w->findChild<QLineEdit*>("id109")->text(), first + ":" + second + ":HIGH");
                type_text(w, "id109", "UNTOUCHED");
                click(w, "id119");
              })
        .then("Tpickcipher", [](QWidget* w) { click(w, "id2"); })
        .then("Tnewsession", [](QWidget* w) {
          QCOMPARE(w->findChild<QLineEdit*>("id109")->text(), QString("UNTOUCHED"));
          click(w, "id2");
        });
    RUN(script, dialog.exec());
  }

  void key_gauge_cycles_and_cancel_is_asked_once() {
    Tkeybox box(nullptr);
    auto* gauge = box.findChild<QProgressBar*>("id140");
    QCOMPARE(gauge->minimum(), 0);
    QCOMPARE(gauge->maximum(), 19);
    // The range 0 to 19 has 20 positions and a step adds 2, so 18 is followed by 20, which wraps
    // to 0. Eleven steps cover the full circle and its beginning again.
    for (int expected : {2, 4, 6, 8, 10, 12, 14, 16, 18, 0, 2}) {
      box.Step();
      QCOMPARE(box.gauge(), expected);
    }
    int cancels = 0;
    // Counts the requests: the button and then Escape both ask to cancel, but just the first may
    // raise the signal.
    connect(&box, &Tkeybox::cancel_clicked, [&] { ++cancels; });
    box.show();
    box.findChild<QPushButton*>("id2")->click();
    QTest::keyClick(&box, Qt::Key_Escape);
    QCOMPARE(cancels, 1);
    QVERIFY(box.cancel_requested());
    QVERIFY(box.isVisible());  // it goes when the generation has stopped
  }

  void error_list_shows_its_messages_once() {
    // Reading from a writable memory BIO consumes it, so the first list empties the buffer and the
    // second shows just what was added afterwards.
    BIO* messages = BIO_new(BIO_s_mem());
    BIO_printf(messages, "first line\nsecond line\r\n");
    {
      zuberror list(nullptr, IDS_UNABLE_TO_READ, messages);
      QCOMPARE(list.findChild<QLabel*>("id120")->text(), text_of(IDS_UNABLE_TO_READ));
      QCOMPARE(list.findChild<QPlainTextEdit*>("id101")->toPlainText(),
               QString("first line\nsecond line\n"));
    }
    BIO_printf(messages, "only mine\n");
    zuberror second(nullptr, IDS_UNABLE_TO_OPEN_COMPUTER, messages);
    QCOMPARE(second.findChild<QPlainTextEdit*>("id101")->toPlainText(), QString("only mine\n"));
    // The test keeps ownership of the BIO and the dialog is shown after this, so the text has to
    // have been read in the constructor.
    BIO_free(messages);
    // The title takes the width of the dialog beside "Error:", not a narrow column in which
    // it wraps (measured on the layout, not on how wide the machine's font draws it).
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    auto* title = second.findChild<QLabel*>("id120");
    QVERIFY2(title->width() > second.width() / 2,
             qPrintable(QStringLiteral("%1 of %2").arg(title->width()).arg(second.width())));
  }

  // A long message (a path deep in folders) wraps inside the box instead of running off it.
  void error_list_wraps_a_long_line() {
    // Over two hundred characters with three runs of 60 that contain no space, so wrapping at
    // spaces alone might not keep it inside the box.
    const std::string line =
        "unable to write configuration file /" + std::string(60, 'd') + "/" +
        std::string(60, 'e') + "/" + std::string(60, 'f') + "/site.zub: Permission denied\n";
    BIO* messages = BIO_new(BIO_s_mem());
    BIO_write(messages, line.data(), static_cast<int>(line.size()));
    zuberror list(nullptr, IDS_UNABLE_TO_WRITE, messages);
    BIO_free(messages);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    auto* text = list.findChild<QPlainTextEdit*>("id101");
    // Retried because the layout may still be pending in the event loop. The message is one block,
    // so more than one line in it means it was wrapped.
    QTRY_VERIFY(text->document()->firstBlock().layout()->lineCount() > 1);
    QVERIFY(text->horizontalScrollBar()->maximum() == 0);
  }

  void view_shows_one_line_per_line_end() {
    // The three line ends are a line feed, the pair and a lone carriage return, giving four lines;
    // counting the pair twice would give five.
    Toview view("a\nb\r\nc\rd", nullptr);
    auto* text = view.findChild<QPlainTextEdit*>("id101");
    QVERIFY(text->isReadOnly());
    QCOMPARE(text->document()->blockCount(), 4);
    // What the dialog asks for, not what the machine's fonts make of it.
    QVERIFY(text->font().fixedPitch());
    QCOMPARE(text->font().styleHint(), QFont::TypeWriter);
  }
};

// Supplies main with the QApplication the widgets need. The moc file is included after it because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(dialogs_test)
#include "dialogs_test.moc"
