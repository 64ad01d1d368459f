// The name of the computer whose agent services the manager shows and controls. The name
// typed last stays for the next run of the dialog in this run of the program.
#pragma once

#include <string>

#include "manager/gui/zubdialog.h"
#include "ui_topenremote.h"

namespace zub {

class Topenremote : public zubdialog {
  Q_OBJECT

 public:
  explicit Topenremote(QWidget* parent);

  void accept() override;
  // The computer, without the backslashes typed in front of its name.
  std::string GetData() const;

 private:
  Ui::Topenremote ui_;
};

}  // namespace zub
