// The new-key dialog: the name and the size in bits of a new RSA key.
#pragma once

#include <string>
#include <vector>

#include "manager/zubdialog.h"
#include "ui_tnewkey.h"

namespace zub {

class Tnewkey : public zubdialog {
  Q_OBJECT

 public:
  // Starts with an empty name and the default size; `used_names` are the keys stored already,
  // which a new key may not replace.
  explicit Tnewkey(QWidget* parent, std::vector<std::string> used_names = {});

  void accept() override;

  // On OK: the name and the size.
  const std::string& name() const { return name_; }
  int bits() const { return bits_; }

 private:
  std::vector<std::string> used_names_;
  std::string name_;
  int bits_ = 0;
  Ui::Tnewkey ui_;
};

}  // namespace zub
