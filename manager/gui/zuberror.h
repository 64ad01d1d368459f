// The error list: why an operation failed. A title line from the string table and, below it,
// every message the operation left in the message BIO followed by the crypto library's
// pending errors of the thread. Both are taken, so the next failure shows only its own.
#pragma once

#include <openssl/bio.h>

#include "manager/gui/zubdialog.h"
#include "ui_zuberror.h"

namespace zub {

class zuberror : public zubdialog {
  Q_OBJECT

 public:
  zuberror(QWidget* parent, int caption, BIO* messages);

 private:
  Ui::zuberror ui_;
};

}  // namespace zub
