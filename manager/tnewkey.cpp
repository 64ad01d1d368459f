/*
 * Takes a key name and size; on OK both texts are checked together, and only when nothing is
 * refused is the size converted and the dialog closed.
 */
#include "manager/tnewkey.h"

#include <QRegularExpressionValidator>

#include "manager/dialog_checks.h"

namespace zub {

Tnewkey::Tnewkey(QWidget* parent, std::vector<std::string> used_names)
    : zubdialog(parent, HELP_NEWKEY), used_names_(std::move(used_names)) {
  ui_.setupUi(this);
  ui_.id102->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this));
  ui_.id102->setText(QString::number(min_key_bits));
  connect(ui_.id1, &QPushButton::clicked, this, &Tnewkey::accept);
  connect(ui_.id2, &QPushButton::clicked, this, &Tnewkey::reject);
  connect_help(ui_.id9);
}

void Tnewkey::accept() {
  name_ = ui_.id101->text().toStdString();
  const std::string size = ui_.id102->text().toStdString();
  const std::vector<int> refused = check_new_key(name_, size, used_names_);
  // The first message decides which field is passed to refuse: the size field for a size message,
  // otherwise the name field, also when nothing is refused.
  QWidget* field = !refused.empty() && is_key_size_message(refused.front()) ? ui_.id102 : ui_.id101;
  if (!refuse(refused, field)) return;
  bits_ = static_cast<int>(leading_decimal(size));
  zubdialog::accept();
}

}  // namespace zub
