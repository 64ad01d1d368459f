// The partner dialog: one entry of a session's partner list (the pattern matched against the
// peer certificate's subject, the name it maps to, an optional address and netmask). Used to
// add a partner and to edit one.
#pragma once

#include "manager/core/partner_line.h"
#include "manager/gui/zubdialog.h"
#include "ui_tnewpartner.h"

namespace zub {

class Tnewpartner : public zubdialog {
  Q_OBJECT

 public:
  // Shows the fields of `buffer`; OK puts the typed fields back into it. Cancel leaves it.
  Tnewpartner(QWidget* parent, partner_fields& buffer);

  void accept() override;

 private:
  partner_fields& buffer_;
  Ui::Tnewpartner ui_;
};

}  // namespace zub
