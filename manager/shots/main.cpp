// zubmgr_screenshots: renders the manager's main window and each of its dialogs into PNG
// files, as a user sees them, for the README and for checking the layout by eye. It runs the
// real widgets on a configuration file the caller made (with czub) and opens it directly.
//
//   zubmgr_screenshots <output folder> <configuration file> <password> <session>
//   zubmgr_screenshots --sessions <output folder> <configuration file> <password>
//
// The second form shows the main window on a configuration whose agents run on this computer
// as services, once the sessions pane lists their live connections ("sessions-pane.png").

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QMenu>
#include <QPixmap>
#include <QTimer>
#include <QTreeWidgetItemIterator>

#include <cstdio>
#include <functional>
#include <string>

#include "manager/gui/mgr_icons.h"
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
#include "manager/gui/tsdidecframe.h"
#include "manager/gui/tzubaboutdlg.h"
#include "manager/gui/zuberror.h"

namespace {

QString out_dir;

void settle() {
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
}

bool save(QWidget* widget, const QString& name) {
  settle();
  const QString path = out_dir + "/" + name + ".png";
  const bool ok = widget->grab().save(path);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
  return ok;
}

// Shows the dialog, saves its picture and closes it.
bool shoot(QWidget* dialog, const QString& name, const std::function<void()>& prepare = {}) {
  dialog->show();
  settle();
  if (prepare) prepare();
  const bool ok = save(dialog, name);
  dialog->close();
  return ok;
}

void type_into(QWidget* dialog, const char* object, const char* text) {
  auto* edit = dialog->findChild<zub::secret_edit*>(object);
  for (const char* c = text; *c; ++c) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(*c)));
    QApplication::sendEvent(edit, &press);
  }
}

QTreeWidgetItem* find_item(QTreeWidget* tree, const QString& text) {
  for (QTreeWidgetItemIterator it(tree); *it; ++it)
    if ((*it)->text(0) == text) return *it;
  return nullptr;
}

// The main window on the configuration, its session states read from the services of this
// computer, once a poll has put live connections into the sessions pane.
int shoot_sessions_pane(const std::string& config, const std::string& pass) {
  using namespace zub;
  TSDIDecFrame frame(new TzubWindow, QApplication::applicationFilePath().toStdString());
  TzubWindow* window = frame.window_client();
  frame.resize(1120, 520);
  frame.show();
  if (!window->document().open(config, pass)) {
    std::fprintf(stderr, "cannot open %s\n", config.c_str());
    return 1;
  }
  window->services().set_sessions(window->document().sessions());
  window->services().refresh_services();
  window->BuildTree();
  window->UpdateTitle();
  window->tree()->expandAll();
  window->services().poll();
  QElapsedTimer waited;
  waited.start();
  while (window->sessions_pane()->topLevelItemCount() == 0 && waited.elapsed() < 15000) {
    QApplication::processEvents(QEventLoop::AllEvents, 100);
  }
  if (window->sessions_pane()->topLevelItemCount() == 0) {
    std::fprintf(stderr, "no live connection showed in the sessions pane\n");
    return 1;
  }
  for (int column = 0; column < window->sessions_pane()->columnCount(); ++column)
    window->sessions_pane()->resizeColumnToContents(column);
  return save(&frame, "sessions-pane") ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc == 5 && std::string(argv[1]) == "--sessions") {
    out_dir = argv[2];
    QDir().mkpath(out_dir);
    return shoot_sessions_pane(argv[3], argv[4]);
  }
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: zubmgr_screenshots <output folder> <configuration> <password> "
                 "<session>\n");
    return 2;
  }
  out_dir = argv[1];
  const std::string config = argv[2], pass = argv[3], session = argv[4];
  QDir().mkpath(out_dir);
  bool ok = true;

  using namespace zub;
  TSDIDecFrame frame(new TzubWindow, QApplication::applicationFilePath().toStdString());
  TzubWindow* window = frame.window_client();
  frame.resize(760, 560);
  frame.show();
  if (!window->document().open(config, pass)) {
    std::fprintf(stderr, "cannot open %s\n", config.c_str());
    return 1;
  }
  window->services().set_sessions(window->document().sessions());
  window->BuildTree();
  window->UpdateTitle();
  window->tree()->expandAll();
  window->tree()->setCurrentItem(find_item(window->tree(), QString::fromStdString(session)));
  ok &= save(&frame, "main-window");

  QMenu* menu = window->build_context_menu(KIND_SESSION);
  menu->popup(frame.mapToGlobal(QPoint(200, 160)));
  ok &= save(menu, "context-menu");
  menu->close();

  QLabel splash;
  splash.setPixmap(splash_picture());
  ok &= shoot(&splash, "splash");

  password open_password(&frame);
  ok &= shoot(&open_password, "password", [&] { type_into(&open_password, "id101", "secret"); });
  password2 new_password(&frame);
  ok &= shoot(&new_password, "password2", [&] {
    type_into(&new_password, "id101", "new secret");
    type_into(&new_password, "id102", "new secret");
  });

  session_record_ptr stored = window->document().session(session);
  TnewsessionXfer xfer = session_xfer_from(stored.get(), window->document().names("keys"),
                                           window->document().names("certs"),
                                           window->document().names("roots"));
  Tnewsession session_dialog(&frame, xfer, HELP_SESSION);
  ok &= shoot(&session_dialog, "session");

  Tpickcipher picker(&frame);
  picker.set_cipher_text("ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:HIGH");
  ok &= shoot(&picker, "cipher-list");

  partner_fields partner{"/C=DE/O=Example/*", "webuser", "192.0.2.0", "255.255.255.0"};
  Tnewpartner partner_dialog(&frame, partner);
  ok &= shoot(&partner_dialog, "partner");

  Tnewkey key_dialog(&frame);
  ok &= shoot(&key_dialog, "new-key");

  Tkeybox gauge(&frame);
  ok &= shoot(&gauge, "key-generation", [&] {
    for (int i = 0; i < 4; ++i) gauge.Step();
  });

  newcert cert_name(&frame, false);
  ok &= shoot(&cert_name, "certificate-name");
  newcert ca_name(&frame, true);
  ok &= shoot(&ca_name, "ca-certificate-name");

  Tnewreq request(&frame);
  ok &= shoot(&request, "certificate-request");

  Topenremote open_remote(&frame);
  ok &= shoot(&open_remote, "open-remote", [&] {
    open_remote.findChild<QLineEdit*>("id101")->setText("gateway.example.org");
  });
  // It offers the open file: here as if it had been opened from /etc/zub.
  Tinstallremote install(&frame, ".", "/etc/zub/gateway.zub");
  ok &= shoot(&install, "install-service", [&] {
    install.findChild<QLineEdit*>("id102")->setText("/usr/local/bin/zubss");
    install.findChild<QCheckBox*>("id101")->setChecked(true);
  });

  std::string report;
  window->document().view(object_type::session, session, report);
  Toview view(report, &frame);
  ok &= shoot(&view, "view");

  config_document wrong;
  wrong.open(config, "not the password");
  zuberror errors(&frame, 4005, wrong.messages());
  ok &= shoot(&errors, "error-list");

  TzubAboutDlg about(&frame);
  ok &= shoot(&about, "about");

  frame.CmHelpContents();
  if (help_window* help = frame.help_viewer()) ok &= save(help, "help");

  return ok ? 0 : 1;
}
