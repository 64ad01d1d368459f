// The password of a configuration file being opened. There is no Cancel button: Esc or the
// close box cancels. The caller wipes the typed password as soon as it has used it.
#pragma once

#include <string_view>

#include "manager/gui/zubdialog.h"
#include "ui_password.h"

namespace zub {

class password : public zubdialog {
  Q_OBJECT

 public:
  explicit password(QWidget* parent);

  void accept() override;
  std::string_view GetPassword() const { return ui_.id101->secret(); }
  void wipe() { ui_.id101->wipe(); }

 private:
  Ui::password ui_;
};

}  // namespace zub
