// The gauge shown while a key is generated: it advances with every progress report of the
// generator, cycling through its range, and keeps the rest of the manager out of reach while
// it is shown. Cancel (or Esc) asks the generation to stop.
#pragma once

#include "manager/gui/zubdialog.h"
#include "ui_tkeybox.h"

namespace zub {

class Tkeybox : public zubdialog {
  Q_OBJECT

 public:
  explicit Tkeybox(QWidget* parent);

  // Advances the gauge by one step: 0, 2, ... 18, then 0 again.
  void Step();
  int gauge() const;

  bool cancel_requested() const { return cancel_requested_; }

 signals:
  void cancel_clicked();

 protected:
  void reject() override;

 private:
  bool cancel_requested_ = false;
  Ui::Tkeybox ui_;
};

}  // namespace zub
