#include "manager/toview.h"

#include <QFontDatabase>

#include "manager/window_utils.h"

namespace zub {

Toview::Toview(const std::string& report, QWidget* parent) : zubdialog(parent, HELP_VIEW) {
  ui_.setupUi(this);
  // A report lines up in columns: a fixed-pitch font, whichever family the desktop names.
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setStyleHint(QFont::TypeWriter);
  fixed.setFixedPitch(true);
  ui_.id101->setFont(fixed);
  ui_.id101->setPlainText(QString::fromStdString(normalise_line_ends(report)));
  connect(ui_.id1, &QPushButton::clicked, this, &Toview::accept);
}

}  // namespace zub
