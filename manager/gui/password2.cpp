/*
 * Hands both typed texts to check_new_password() on OK and closes when refuse() answers true;
 * wipe() has to clear both fields.
 */
#include "manager/gui/password2.h"

#include "manager/core/dialog_checks.h"

namespace zub {

password2::password2(QWidget* parent) : zubdialog(parent, HELP_NEWPASSWORD) {
  ui_.setupUi(this);
  connect(ui_.id1, &QPushButton::clicked, this, &password2::accept);
}

void password2::wipe() {
  ui_.id101->wipe();
  ui_.id102->wipe();
}

void password2::accept() {
  if (refuse(check_new_password(ui_.id101->secret(), ui_.id102->secret())))
    zubdialog::accept();
}

}  // namespace zub
