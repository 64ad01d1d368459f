/*
 * Asks for the subject of a request and closes on OK only when the subject check refuses nothing;
 * the typed subject stays in subject_.
 */
#include "manager/tnewreq.h"

#include "manager/dialog_checks.h"

namespace zub {

Tnewreq::Tnewreq(QWidget* parent) : zubdialog(parent, HELP_REQUEST) {
  ui_.setupUi(this);
  connect(ui_.id1, &QPushButton::clicked, this, &Tnewreq::accept);
  connect(ui_.id2, &QPushButton::clicked, this, &Tnewreq::reject);
  connect_help(ui_.id9);
}

void Tnewreq::accept() {
  subject_ = ui_.id101->text().toStdString();
  if (refuse(check_request_subject(subject_), ui_.id101)) zubdialog::accept();
}

}  // namespace zub
