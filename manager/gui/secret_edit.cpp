#include "manager/gui/secret_edit.h"

#include <QContextMenuEvent>
#include <QKeyEvent>

#include <algorithm>

namespace zub {

namespace {

constexpr QChar bullet(0x2022);

bool is_continuation_byte(unsigned char c) { return (c & 0xC0) == 0x80; }

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += !is_continuation_byte(c);
  return count;
}

// Keys that belong to the dialog (confirm, cancel, move on, help), not to the field.
bool is_dialog_key(int key) {
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return true;
    default:
      return key >= Qt::Key_F1 && key <= Qt::Key_F35;
  }
}

}  // namespace

secret_edit::secret_edit(QWidget* parent) : QLineEdit(parent) {
  setAttribute(Qt::WA_InputMethodEnabled, false);
  setAcceptDrops(false);
  setEchoMode(QLineEdit::Normal);  // the field holds only bullets
}

void secret_edit::wipe() {
  text_.clear();
  show_bullets();
}

void secret_edit::show_bullets() {
  QLineEdit::setText(QString(static_cast<qsizetype>(character_count(text_.view())), bullet));
}

void secret_edit::wipe_if_all_selected() {
  if (hasSelectedText() && selectedText().size() == QLineEdit::text().size()) text_.clear();
}

void secret_edit::append(const QString& typed) {
  wipe_if_all_selected();
  QByteArray bytes = typed.toUtf8();
  text_.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  bytes.fill('\0');
  show_bullets();
}

void secret_edit::remove_last_character() {
  wipe_if_all_selected();
  std::size_t size = text_.size();
  while (size > 0 && is_continuation_byte(text_.data()[size - 1])) --size;
  if (size > 0) --size;
  text_.truncate(size);
  show_bullets();
}

void secret_edit::keyPressEvent(QKeyEvent* event) {
  if (is_dialog_key(event->key())) {
    event->ignore();
    return;
  }
  if (event->key() == Qt::Key_Backspace) {
    remove_last_character();
    event->accept();
    return;
  }
  const Qt::KeyboardModifiers command_keys = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
  const QString typed = event->text();
  const bool printable = !typed.isEmpty() && !(event->modifiers() & command_keys) &&
                         std::all_of(typed.begin(), typed.end(), [](QChar c) { return c.isPrint(); });
  if (printable) {
    append(typed);
    event->accept();
    return;
  }
  // Select-all keeps working, so that typing over it starts afresh; every other editing key
  // (cursor moves, copy, paste, undo) would only act on the bullets and is swallowed.
  if (event->matches(QKeySequence::SelectAll)) {
    selectAll();
  }
  event->accept();
}

void secret_edit::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

}  // namespace zub
