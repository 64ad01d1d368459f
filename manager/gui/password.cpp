/*
 * Passes the length of the typed password, in UTF-8 bytes, to check_password() on OK; refuse()
 * answering true lets the dialog close.
 */
#include "manager/gui/password.h"

#include "manager/core/dialog_checks.h"
#include "manager/gui/mgr_icons.h"

namespace zub {

password::password(QWidget* parent) : zubdialog(parent, HELP_PASSWORD) {
  ui_.setupUi(this);
  ui_.id1001->setPixmap(application_icon().pixmap(32, 32));
  connect(ui_.id1, &QPushButton::clicked, this, &password::accept);
}

void password::accept() {
  if (refuse(check_password(GetPassword().size()))) zubdialog::accept();
}

}  // namespace zub
