/*
 * Shows progress as a cycling gauge. Cancelling does not close the box: it sets a flag, disables
 * the button and emits cancel_clicked() once.
 */
#include "manager/gui/tkeybox.h"

namespace zub {

namespace {

constexpr int gauge_top = 19;
constexpr int gauge_step = 2;

}  // namespace

Tkeybox::Tkeybox(QWidget* parent) : zubdialog(parent, std::nullopt) {
  ui_.setupUi(this);
  // CustomizeWindowHint drops the default title bar buttons, leaving a title without a close box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowModality(Qt::ApplicationModal);
  ui_.id140->setRange(0, gauge_top);
  ui_.id140->setValue(0);
  connect(ui_.id2, &QPushButton::clicked, this, &Tkeybox::reject);
}

int Tkeybox::gauge() const { return ui_.id140->value(); }

// From 18 the next value would be 20, past gauge_top, so the gauge returns to 0.
void Tkeybox::Step() {
  const int next = gauge() + gauge_step;
  ui_.id140->setValue(next >= gauge_top ? 0 : next);
}

void Tkeybox::reject() {
  // The box stays until the generation has stopped; the caller closes it.
  if (cancel_requested_) return;
  cancel_requested_ = true;
  ui_.id2->setEnabled(false);
  emit cancel_clicked();
}

}  // namespace zub
