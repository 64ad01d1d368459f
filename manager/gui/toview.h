// Shows the text form of a session or certificate, as the reports of the command layer write
// it, in a fixed-pitch font.
#pragma once

#include <string>

#include "manager/gui/zubdialog.h"
#include "ui_toview.h"

namespace zub {

class Toview : public zubdialog {
  Q_OBJECT

 public:
  Toview(const std::string& report, QWidget* parent);

 private:
  Ui::Toview ui_;
};

}  // namespace zub
