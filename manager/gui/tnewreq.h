// The subject of a certificate request, in the /KEY=VALUE/... form.
#pragma once

#include <string>

#include "manager/gui/zubdialog.h"
#include "ui_tnewreq.h"

namespace zub {

class Tnewreq : public zubdialog {
  Q_OBJECT

 public:
  explicit Tnewreq(QWidget* parent);

  void accept() override;
  const std::string& subject() const { return subject_; }

 private:
  std::string subject_;
  Ui::Tnewreq ui_;
};

}  // namespace zub
