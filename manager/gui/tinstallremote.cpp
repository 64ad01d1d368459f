/*
 * Asks for the installation values and keeps them in one static buffer that the runs of the dialog
 * share. The constructor fills the controls from it, accept() writes them back and checks them,
 * and GetData() returns a reference to it, so the next OK changes what an earlier caller still
 * refers to.
 */
#include "manager/gui/tinstallremote.h"

#include "manager/core/dialog_checks.h"
#include "manager/core/mgr_strings.h"
#include "platform/remote.h"

namespace zub {

namespace {

TinstallremoteXfer& install_buffer() {
  static TinstallremoteXfer buffer;
  return buffer;
}

}  // namespace

Tinstallremote::Tinstallremote(QWidget* parent, const std::string& computer,
                               const std::string& open_file)
    : zubdialog(parent, HELP_INSTALLREMOTE), computer_(computer), open_file_(open_file) {
  ui_.setupUi(this);
  if (is_remote_computer(computer))
    setWindowTitle(QStringLiteral("Install Service on %1")
                       .arg(QString::fromStdString(computer_name(computer))));
  const TinstallremoteXfer& last = install_buffer();
  // Both must match: after an install of a.cfg on one computer, opening the dialog for b.cfg there
  // shows b.cfg and clears both choices, but keeps the program path.
  const bool same_install = last.computer == computer && last.open_file == open_file;
  ui_.id102->setText(QString::fromStdString(last.program));
  ui_.id103->setText(QString::fromStdString(same_install ? last.config : open_file));
  ui_.id101->setChecked(same_install && last.store_password);
  ui_.id104->setChecked(same_install && last.start_automatically);
  connect(ui_.id1, &QPushButton::clicked, this, &Tinstallremote::accept);
  connect(ui_.id2, &QPushButton::clicked, this, &Tinstallremote::reject);
  connect_help(ui_.id9);
}

void Tinstallremote::accept() {
  TinstallremoteXfer& buffer = install_buffer();
  buffer.program = ui_.id102->text().toStdString();
  buffer.config = ui_.id103->text().toStdString();
  buffer.store_password = ui_.id101->isChecked();
  buffer.start_automatically = ui_.id104->isChecked();
  buffer.computer = computer_;
  buffer.open_file = open_file_;
  // The checks read the buffer, so it is filled before them. A true answer of refuse() means go
  // on.
  if (!refuse(check_install_paths(buffer.program, buffer.config))) return;
  // The caller's check is optional and sees only paths that passed the check above.
  if (check_) {
    if (const std::string problem = check_(buffer); !problem.empty()) {
      show_error_message(this, std::string(load_string(IDS_UNABLE_TO_INSTALL)) + ": " + problem);
      return;
    }
  }
  zubdialog::accept();
}

const TinstallremoteXfer& Tinstallremote::GetData() const { return install_buffer(); }

}  // namespace zub
