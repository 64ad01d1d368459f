// The session dialog: every field of one session. The caller fills the transfer record from
// the stored session (or a new one), runs the dialog and, on OK, stores the record's values.
// The "..." button beside the cipher field opens the cipher picker.
#pragma once

#include <functional>
#include <string>

#include "manager/core/session_xfer.h"
#include "manager/gui/zubdialog.h"
#include "ui_tnewsession.h"

namespace zub {

class Tnewsession : public zubdialog {
  Q_OBJECT

 public:
  // The dialog transfers to and from `xfer`, which must outlive it.
  Tnewsession(QWidget* parent, TnewsessionXfer& xfer, int help_context);

  // Asked on OK about a name that passed the checks (whether a stored session may be replaced
  // or renamed); false keeps the dialog open on the name.
  void confirm_name_with(std::function<bool(const std::string&)> confirm) {
    confirm_ = std::move(confirm);
  }

  // OK: the controls go into the record and the dialog closes when the record passes its
  // checks and its name is confirmed; a refused OK keeps every typed value.
  void accept() override;

  // The cipher button: the picker starts from the text typed in "Cipher:" and, on OK, puts
  // its choice back there.
  void CmCipherList();

 private:
  void transfer_to_controls();
  void transfer_from_controls();
  // The field a refusal is about (the first message's).
  QWidget* field_of(const std::vector<int>& messages) const;

  TnewsessionXfer& xfer_;
  std::function<bool(const std::string&)> confirm_;
  Ui::Tnewsession ui_;
};

}  // namespace zub
