/*
 * Turns a cipher-list text into selected rows and the rows back into a text; the list,
 * selection_.selected and picker_ciphers() share one order, so the row index ties them together.
 */
#include "manager/gui/tpickcipher.h"

#include <QListWidgetItem>

namespace zub {

Tpickcipher::Tpickcipher(QWidget* parent) : zubdialog(parent, HELP_CIPHERS) {
  ui_.setupUi(this);
  for (const cipher_row& row : picker_ciphers())
    ui_.id101->addItem(QString::fromStdString(row.name + row.tag));
  set_cipher_text({});
  connect(ui_.id1, &QPushButton::clicked, this, &Tpickcipher::accept);
  connect(ui_.id2, &QPushButton::clicked, this, &Tpickcipher::reject);
  connect_help(ui_.id9);
}

void Tpickcipher::set_cipher_text(const std::string& text) {
  text_ = text;
  const auto& rows = picker_ciphers();
  selection_ = read_cipher_text(text, rows);
  for (int i = 0; i < ui_.id101->count(); ++i)
    ui_.id101->item(i)->setSelected(selection_.selected[static_cast<std::size_t>(i)]);
  QStringList kept;
  for (const std::string& piece : selection_.kept) kept << QString::fromStdString(piece);
  ui_.keptText->setText(kept.join(':'));
  ui_.keptLabel->setVisible(!kept.isEmpty());
  ui_.keptText->setVisible(!kept.isEmpty());
}

// Only the selected flags are read from the list; selection_.kept is still what set_cipher_text
// found, so the unknown pieces reach the new text. Cancelling never comes here and leaves text_
// alone.
void Tpickcipher::accept() {
  for (int i = 0; i < ui_.id101->count(); ++i)
    selection_.selected[static_cast<std::size_t>(i)] = ui_.id101->item(i)->isSelected();
  text_ = write_cipher_text(selection_, picker_ciphers());
  zubdialog::accept();
}

}  // namespace zub
