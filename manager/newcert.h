// The name under which an imported user certificate or CA certificate is stored.
#pragma once

#include <functional>
#include <string>

#include "manager/zubdialog.h"
#include "ui_newcert.h"

namespace zub {

class newcert : public zubdialog {
  Q_OBJECT

 public:
  // The dialog for a user certificate, or with `ca` for a CA certificate.
  newcert(QWidget* parent, bool ca);

  // Asked on OK about a name that passed the checks (whether to replace what is stored under
  // it); false keeps the dialog open on the name.
  void confirm_name_with(std::function<bool(const std::string&)> confirm) {
    confirm_ = std::move(confirm);
  }

  void accept() override;
  const std::string& name() const { return name_; }

 private:
  std::function<bool(const std::string&)> confirm_;
  std::string name_;
  Ui::newcert ui_;
};

}  // namespace zub
