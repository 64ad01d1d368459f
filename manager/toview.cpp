#include "manager/toview.h"

#include <QFontDatabase>

#include "manager/window_utils.h"

namespace zub {

Toview::Toview(const std::string& report, QWidget* parent) : zubdialog(parent, HELP_VIEW) {
  ui_.setupUi(this);
  ui_.id101->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  ui_.id101->setPlainText(QString::fromStdString(normalise_line_ends(report)));
  connect(ui_.id1, &QPushButton::clicked, this, &Toview::accept);
}

}  // namespace zub
