/*
 * Shows the service installation dialog and keeps what was entered in one function-local static
 * buffer shared by all instances. The constructor fills the fields from that buffer, accept writes
 * them back and checks the two paths, and GetData hands out the same buffer, so what it returns
 * changes with the next accept.
 */
#include "manager/tinstallremote.h"

#include "manager/dialog_checks.h"
#include "platform/remote.h"

namespace zub {

namespace {

TinstallremoteXfer& install_buffer() {
  static TinstallremoteXfer buffer;
  return buffer;
}

}  // namespace

Tinstallremote::Tinstallremote(QWidget* parent, const std::string& computer)
    : zubdialog(parent, HELP_INSTALLREMOTE) {
  ui_.setupUi(this);
  if (is_remote_computer(computer))
    setWindowTitle(QStringLiteral("Install Service on %1")
                       .arg(QString::fromStdString(computer_name(computer))));
  const TinstallremoteXfer& last = install_buffer();
  ui_.id102->setText(QString::fromStdString(last.program));
  ui_.id103->setText(QString::fromStdString(last.config));
  ui_.id101->setChecked(last.store_password);
  ui_.id104->setChecked(last.start_automatically);
  connect(ui_.id1, &QPushButton::clicked, this, &Tinstallremote::accept);
  connect(ui_.id2, &QPushButton::clicked, this, &Tinstallremote::reject);
  connect_help(ui_.id9);
}

void Tinstallremote::accept() {
  TinstallremoteXfer& buffer = install_buffer();
  // Stored before the check: entries that are refused stay in the buffer as well.
  buffer.program = ui_.id102->text().toStdString();
  buffer.config = ui_.id103->text().toStdString();
  buffer.store_password = ui_.id101->isChecked();
  buffer.start_automatically = ui_.id104->isChecked();
  if (refuse(check_install_paths(buffer.program, buffer.config))) zubdialog::accept();
}

const TinstallremoteXfer& Tinstallremote::GetData() const { return install_buffer(); }

}  // namespace zub
