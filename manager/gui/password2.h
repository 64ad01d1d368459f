// A new password for a configuration file, typed twice: for a new file and for a change of
// password. There is no Cancel button: Esc or the close box cancels. The caller wipes both
// texts as soon as it has used them.
#pragma once

#include <string_view>

#include "manager/gui/zubdialog.h"
#include "ui_password2.h"

namespace zub {

class password2 : public zubdialog {
  Q_OBJECT

 public:
  explicit password2(QWidget* parent);

  void accept() override;
  // On OK: the new password (the confirmation is the same).
  std::string_view GetPassword() const { return ui_.id101->secret(); }
  void wipe();

 private:
  Ui::password2 ui_;
};

}  // namespace zub
