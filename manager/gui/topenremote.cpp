#include "manager/gui/topenremote.h"

#include <QMessageBox>

#include "manager/core/dialog_checks.h"
#include "manager/core/mgr_strings.h"
#include "platform/remote.h"

namespace zub {

namespace {

// What was typed last, kept for the whole run of the program.
std::string& typed_computer() {
  static std::string typed;
  return typed;
}

}  // namespace

Topenremote::Topenremote(QWidget* parent) : zubdialog(parent, HELP_OPENREMOTE) {
  ui_.setupUi(this);
  ui_.id101->setText(QString::fromStdString(typed_computer()));
  connect(ui_.id1, &QPushButton::clicked, this, &Topenremote::accept);
  connect(ui_.id2, &QPushButton::clicked, this, &Topenremote::reject);
  connect_help(ui_.id9);
}

void Topenremote::accept() {
  typed_computer() = ui_.id101->text().trimmed().toStdString();
  if (!refuse(check_computer_name(typed_computer()))) return;
  // A name that ssh could take for anything but a host is refused here, in the remote
  // layer's words, rather than failing later with a less telling error.
  const std::string computer = GetData();
  if (is_remote_computer(computer)) {
    if (const std::string problem = remote_computer_problem(computer); !problem.empty()) {
      QMessageBox box(QMessageBox::Critical, load_string(IDS_ERROR),
                      QString::fromStdString(problem), QMessageBox::Ok, this);
      box.setObjectName("refusal");
      box.exec();
      return;
    }
  }
  zubdialog::accept();
}

std::string Topenremote::GetData() const { return computer_name(typed_computer()); }

}  // namespace zub
