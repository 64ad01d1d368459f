/*
 * Asks for a certificate name and closes with OK only once the name has passed the check and the
 * optional confirmation.
 */
#include "manager/newcert.h"

#include "manager/dialog_checks.h"

namespace zub {

newcert::newcert(QWidget* parent, bool ca) : zubdialog(parent, HELP_CERTNAME) {
  ui_.setupUi(this);
  setWindowTitle(ca ? "Name of the new CA certificate" : "Name of the new certificate");
  ui_.label101->setText(ca ? "CA certificate name:" : "Certificate name:");
  connect(ui_.id1, &QPushButton::clicked, this, &newcert::accept);
  connect(ui_.id2, &QPushButton::clicked, this, &newcert::reject);
  connect_help(ui_.id9);
}

void newcert::accept() {
  // Stored before the checks, so name() can hold a turned-down name until the dialog is accepted.
  name_ = ui_.id101->text().toStdString();
  // A false result from refuse ends the attempt here, leaving the dialog open.
  if (!refuse(check_certificate_name(name_), ui_.id101)) return;
  if (confirm_ && !confirm_(name_)) {
    ui_.id101->setFocus(Qt::OtherFocusReason);
    ui_.id101->selectAll();
    return;
  }
  zubdialog::accept();
}

}  // namespace zub
