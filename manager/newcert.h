// The name under which an imported user certificate or CA certificate is stored.
#pragma once

#include <string>

#include "manager/zubdialog.h"
#include "ui_newcert.h"

namespace zub {

class newcert : public zubdialog {
  Q_OBJECT

 public:
  // The dialog for a user certificate, or with `ca` for a CA certificate.
  newcert(QWidget* parent, bool ca);

  void accept() override;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  Ui::newcert ui_;
};

}  // namespace zub
