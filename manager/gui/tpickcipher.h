// The cipher picker: the TLS 1.2 suites this build offers, several of which may be chosen.
// It starts from a cipher-list text and, on OK, gives the chosen suites in list order followed
// by the pieces of the text it did not know, kept as they were written.
#pragma once

#include <string>

#include "manager/core/cipher_choice.h"
#include "manager/gui/zubdialog.h"
#include "ui_tpickcipher.h"

namespace zub {

class Tpickcipher : public zubdialog {
  Q_OBJECT

 public:
  explicit Tpickcipher(QWidget* parent);

  // Selects the rows the text names; to be called before the dialog runs.
  void set_cipher_text(const std::string& text);
  const std::string& cipher_text() const { return text_; }

  void accept() override;

 private:
  std::string text_;
  cipher_selection selection_;
  Ui::Tpickcipher ui_;
};

}  // namespace zub
