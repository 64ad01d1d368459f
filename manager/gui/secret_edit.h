// A password field whose text never becomes a Qt string: every typed character goes straight
// into a secret buffer (wiped when the field is cleared or goes), and the field itself shows
// one bullet per character. Backspace removes the last character; typing over a whole
// selection starts afresh. There is no copy or paste: the clipboard would keep a copy.
#pragma once

#include <QLineEdit>

#include <string_view>

#include "platform/secret_buffer.h"

namespace zub {

class secret_edit : public QLineEdit {
  Q_OBJECT

 public:
  explicit secret_edit(QWidget* parent = nullptr);

  // The typed text as UTF-8 bytes; valid until the next key or wipe().
  std::string_view secret() const { return text_.view(); }
  // Wipes the typed text and empties the field.
  void wipe();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void append(const QString& typed);
  void remove_last_character();
  void show_bullets();
  void wipe_if_all_selected();

  secret_buffer text_;
};

}  // namespace zub
