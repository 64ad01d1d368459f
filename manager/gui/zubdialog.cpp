/*
 * Gives dialogs a common base that centres them when first shown, connects a help button and turns
 * down bad input, and supplies error boxes for any parent widget. A dialog hands refuse its list
 * of message numbers; each is shown through show_error_message, and the returned bool says whether
 * the dialog may go on.
 */
#include "manager/gui/zubdialog.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include "manager/core/mgr_strings.h"
#include "manager/core/window_utils.h"
#include "manager/gui/help_request.h"

namespace zub {

namespace {

screen_rect rect_of(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// Centres the dialog over its parent window, or over the screen when it has none or that
// window is minimized, and keeps it on the screen.
void centre(QWidget* dialog) {
  QScreen* screen = dialog->screen() ? dialog->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  std::optional<screen_rect> over;
  if (QWidget* parent = dialog->parentWidget()) {
    QWidget* window = parent->window();
    // For a minimized window over stays empty, which makes CenterWindow use the screen.
    if (!window->isMinimized()) over = rect_of(window->frameGeometry());
  }
  // The frame is measured with its borders, matching move(), which also places a window by its
  // frame.
  const QRect frame = dialog->frameGeometry();
  const screen_rect placed = CenterWindow(rect_of(frame), over, rect_of(screen->geometry()));
  dialog->move(placed.x, placed.y);
}

}  // namespace

zubdialog::zubdialog(QWidget* parent, std::optional<int> help_context) : QDialog(parent) {
  if (help_context) context_.emplace(*help_context);
}

void zubdialog::connect_help(QPushButton* button) {
  connect(button, &QPushButton::clicked, this, [] { post_help_request(0); });
}

void zubdialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only the first show places the dialog, so one that is hidden and shown again stays where the
  // user moved it.
  if (!placed_) {
    placed_ = true;
    centre(this);
  }
}

void show_error_message(QWidget* parent, int message) {
  show_error_message(parent, std::string(load_string(message)));
}

void show_error_message(QWidget* parent, const std::string& text) {
  QMessageBox box(QMessageBox::Critical, load_string(IDS_ERROR),
                  QString::fromStdString(normalise_line_ends(text)), QMessageBox::Ok, parent);
  box.setObjectName("refusal");
  box.exec();
}

// Returns true when there is nothing to refuse. Two messages give two boxes, one after the other,
// then the focus goes once to the field and the result is false.
bool zubdialog::refuse(const std::vector<int>& messages, QWidget* field) {
  for (int message : messages) show_error_message(this, message);
  if (messages.empty()) return true;
  if (field != nullptr) {
    field->setFocus(Qt::OtherFocusReason);
    // Selecting the text lets the next keystroke replace it; a field that is no QLineEdit just
    // gets the focus.
    if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->selectAll();
  }
  return false;
}

}  // namespace zub
