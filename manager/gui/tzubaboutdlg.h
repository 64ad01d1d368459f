// The about box: the product, the version of this build, and the acknowledgement of the
// cryptographic library.
#pragma once

#include "manager/gui/zubdialog.h"
#include "ui_tzubaboutdlg.h"

namespace zub {

class TzubAboutDlg : public zubdialog {
  Q_OBJECT

 public:
  explicit TzubAboutDlg(QWidget* parent);

 private:
  Ui::TzubAboutDlg ui_;
};

}  // namespace zub
