#include "manager/gui/tzubaboutdlg.h"

#include <openssl/crypto.h>

#include "manager/gui/mgr_icons.h"

namespace zub {

TzubAboutDlg::TzubAboutDlg(QWidget* parent) : zubdialog(parent, std::nullopt) {
  ui_.setupUi(this);
  ui_.id1001->setPixmap(application_icon().pixmap(48, 48));
  QFont product = ui_.labelProduct->font();
  product.setPointSizeF(product.pointSizeF() * 1.6);
  product.setBold(true);
  ui_.labelProduct->setFont(product);
  ui_.id22001->setText(ui_.id22001->text() + " " + ZUB_VERSION);
  // No legal notice or special build is recorded in this build: the lines stay out of sight.
  ui_.id22002->setVisible(!ui_.id22002->text().isEmpty());
  ui_.id22003->setVisible(!ui_.id22003->text().isEmpty());
  ui_.labelAck2->setText(QStringLiteral("Cryptography: %1").arg(OpenSSL_version(OPENSSL_VERSION)));
  setMinimumWidth(420);
  connect(ui_.id1, &QPushButton::clicked, this, &TzubAboutDlg::accept);
}

}  // namespace zub
