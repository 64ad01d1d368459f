#include "manager/tnewkey.h"

#include <QRegularExpressionValidator>

#include "manager/dialog_checks.h"

namespace zub {

Tnewkey::Tnewkey(QWidget* parent) : zubdialog(parent, HELP_NEWKEY) {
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
  if (!refuse(check_new_key(name_, size))) return;
  bits_ = static_cast<int>(leading_decimal(size));
  zubdialog::accept();
}

}  // namespace zub
