/*
 * Builds the error list in one go: the widgets first, then the bold title and the message text in
 * a fixed-width font, then the button that closes it.
 */
#include "manager/gui/zuberror.h"

#include <QFontDatabase>

#include "manager/core/error_list.h"
#include "manager/core/mgr_strings.h"
#include "manager/core/window_utils.h"

namespace zub {

zuberror::zuberror(QWidget* parent, int caption, BIO* messages)
    : zubdialog(parent, HELP_ERRORLIST) {
  ui_.setupUi(this);
  ui_.id120->setText(QString::fromStdString(normalise_line_ends(load_string(caption))));
  // Only the weight changes: the copy keeps the label's family and size.
  QFont bold = ui_.id120->font();
  bold.setBold(true);
  ui_.id120->setFont(bold);
  ui_.id101->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  ui_.id101->setPlainText(
      QString::fromStdString(normalise_line_ends(take_error_list_text(messages))));
  connect(ui_.id1, &QPushButton::clicked, this, &zuberror::accept);
}

}  // namespace zub
