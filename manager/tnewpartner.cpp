/*
 * Edits one partner entry in place: the constructor shows the caller's buffer and keeps a
 * reference to it, so the buffer must outlive the dialog.
 */
#include "manager/tnewpartner.h"

#include "manager/dialog_checks.h"

namespace zub {

Tnewpartner::Tnewpartner(QWidget* parent, partner_fields& buffer)
    : zubdialog(parent, HELP_PARTNER), buffer_(buffer) {
  ui_.setupUi(this);
  ui_.id101->setText(QString::fromStdString(buffer.pattern));
  ui_.id102->setText(QString::fromStdString(buffer.mapped_name));
  ui_.id103->setText(QString::fromStdString(buffer.address));
  ui_.id104->setText(QString::fromStdString(buffer.netmask));
  connect(ui_.id1, &QPushButton::clicked, this, &Tnewpartner::accept);
  connect(ui_.id2, &QPushButton::clicked, this, &Tnewpartner::reject);
  connect_help(ui_.id9);
}

void Tnewpartner::accept() {
  const partner_fields typed{ui_.id101->text().toStdString(), ui_.id102->text().toStdString(),
                             ui_.id103->text().toStdString(), ui_.id104->text().toStdString()};
  if (!refuse(check_partner(typed.pattern), ui_.id101)) return;
  // Written only once the pattern has passed, so Cancel or a refused entry leaves the caller's
  // data unchanged.
  buffer_ = typed;
  zubdialog::accept();
}

}  // namespace zub
