/*
 * Edits one session's settings. transfer_to_controls() shows xfer_ in the controls, and
 * transfer_from_controls() reads them back before anything looks at xfer_. On OK the values pass
 * check_session() and then the optional confirm_; a refusal at either step keeps the dialog open,
 * with field_of() naming the control that belongs to the first message.
 */
#include "manager/gui/tnewsession.h"

#include <climits>

#include "manager/core/dialog_checks.h"
#include "manager/core/mgr_strings.h"
#include "manager/gui/tpickcipher.h"

namespace zub {

namespace {

void fill(QComboBox* box, const combo_data& data) {
  box->clear();
  // The empty protocol name is the plain session; it needs a text the user can see.
  for (const std::string& entry : data.entries)
    box->addItem(entry.empty() && box->objectName() == "id111" ? QStringLiteral("(plain TCP)")
                                                               : QString::fromStdString(entry));
  box->setCurrentIndex(data.selected);
}

// Only the index goes back, so the shown "(plain TCP)" never gets into the data, whose entry stays
// empty.
void read(const QComboBox* box, combo_data& data) { data.selected = box->currentIndex(); }

QString q(const std::string& text) { return QString::fromStdString(text); }
std::string s(const QLineEdit* edit) { return edit->text().toStdString(); }

}  // namespace

Tnewsession::Tnewsession(QWidget* parent, TnewsessionXfer& xfer, int help_context)
    : zubdialog(parent, help_context), xfer_(xfer) {
  ui_.setupUi(this);
  transfer_to_controls();
  // Stored and shown only: the agents do not act on them.
  ui_.id115->setEnabled(false);
  ui_.id114->setEnabled(false);
  ui_.id112->setEnabled(false);
  connect(ui_.id1, &QPushButton::clicked, this, &Tnewsession::accept);
  connect(ui_.id2, &QPushButton::clicked, this, &Tnewsession::reject);
  connect(ui_.id119, &QPushButton::clicked, this, &Tnewsession::CmCipherList);
  connect_help(ui_.id9);
}

void Tnewsession::transfer_to_controls() {
  const TnewsessionXfer& x = xfer_;
  ui_.id101->setText(q(x.name));
  ui_.id118->setText(q(x.bindaddr));
  ui_.id102->setText(q(x.port));
  ui_.id103->setText(q(x.server));
  ui_.id104->setText(q(x.serverport));
  ui_.id109->setText(q(x.cipher));
  ui_.id112->setText(q(x.command));
  ui_.id105->setText(q(x.timeout));
  ui_.id113->setText(q(x.accept_timeout));
  fill(ui_.id107, x.key);
  fill(ui_.id106, x.cert);
  fill(ui_.id108, x.root);
  fill(ui_.id111, x.protocol);
  ui_.id110->setChecked(x.single_connection);
  ui_.id115->setChecked(x.minres);
  ui_.id114->setChecked(x.autoclose);
  ui_.id116->setChecked(x.cache);
  ui_.id117->setChecked(x.nodelay);
  ui_.id122->setChecked(x.noclientauth);
  ui_.id120->setChecked(x.ssl2);
  ui_.id121->setChecked(x.ssl3);
}

// The counterpart of transfer_to_controls(): each field must use the same control in both.
// Disabled controls are read too, so command, minres and autoclose come back as they were shown.
void Tnewsession::transfer_from_controls() {
  TnewsessionXfer& x = xfer_;
  x.name = s(ui_.id101);
  x.bindaddr = s(ui_.id118);
  x.port = s(ui_.id102);
  x.server = s(ui_.id103);
  x.serverport = s(ui_.id104);
  x.cipher = s(ui_.id109);
  x.command = s(ui_.id112);
  x.timeout = s(ui_.id105);
  x.accept_timeout = s(ui_.id113);
  read(ui_.id107, x.key);
  read(ui_.id106, x.cert);
  read(ui_.id108, x.root);
  read(ui_.id111, x.protocol);
  x.single_connection = ui_.id110->isChecked();
  x.minres = ui_.id115->isChecked();
  x.autoclose = ui_.id114->isChecked();
  x.cache = ui_.id116->isChecked();
  x.nodelay = ui_.id117->isChecked();
  x.noclientauth = ui_.id122->isChecked();
  x.ssl2 = ui_.id120->isChecked();
  x.ssl3 = ui_.id121->isChecked();
}

void Tnewsession::accept() {
  transfer_from_controls();
  const std::vector<int> refused = check_session(xfer_);
  // refuse() answers true when there is nothing to hold the dialog back.
  if (!refuse(refused, field_of(refused))) return;
  // Asked only about values that passed the checks. On a no the name is selected, so that typing
  // replaces it.
  if (confirm_ && !confirm_(xfer_.name)) {
    ui_.id101->setFocus(Qt::OtherFocusReason);
    ui_.id101->selectAll();
    return;
  }
  zubdialog::accept();
}

// Only the first message decides the control; one without a case of its own leads to the name
// field, id101.
QWidget* Tnewsession::field_of(const std::vector<int>& messages) const {
  if (messages.empty()) return nullptr;
  switch (messages.front()) {
    case IDS_LOCAL_PORT_EMPTY:
    case IDS_LOCAL_PORT_UNKNOWN:
      return ui_.id102;
    case IDS_SERVER_HOST_EMPTY:
      return ui_.id103;
    case IDS_SERVER_PORT_EMPTY:
    case IDS_SERVER_PORT_UNKNOWN:
      return ui_.id104;
    case IDS_CIPHER_LIST_REFUSED:
      return ui_.id109;
    case IDS_SSL_VERSION_NONE:
      return ui_.id120;
    case IDS_TIMEOUT_NOT_NUMBER:
    case IDS_TIMEOUT_TOO_LARGE:
      // Both timeouts share these messages, so the first is checked again on its own: if it
      // passes, the refused one is accept_timeout in id113. When both are bad, id105 comes first.
      return check_session_timeout(xfer_.timeout).empty() ? ui_.id113 : ui_.id105;
    default:
      return ui_.id101;
  }
}

void Tnewsession::CmCipherList() {
  Tpickcipher picker(this);
  // Gives the picker the cipher text as typed now, not as it was when the dialog opened. The
  // picked text goes into the control alone and reaches xfer_ with the next transfer; cancelling
  // the picker leaves the control unchanged.
  transfer_from_controls();
  picker.set_cipher_text(xfer_.cipher);
  if (picker.exec() == QDialog::Accepted) ui_.id109->setText(q(picker.cipher_text()));
}

}  // namespace zub
