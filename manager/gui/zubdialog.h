// What every dialog of the manager shares: while it exists, the current help context is its
// own (when it has one); it centres itself over its parent when first shown; its Help button
// asks the help frame for the current context; refused input is reported in a message box
// with the caption "Error", and the dialog stays open.
#pragma once

#include <QDialog>

#include <optional>
#include <string>
#include <vector>

#include "manager/core/help_contexts.h"

class QPushButton;

namespace zub {

class zubdialog : public QDialog {
  Q_OBJECT

 public:
  // `help_context`: the dialog's own context, or none to leave the current one as it is.
  zubdialog(QWidget* parent, std::optional<int> help_context);

  // Shows each message (string-table numbers) in its own message box, in order; true when
  // there was none, so the caller may close. Otherwise the dialog stays with what was typed,
  // and the focus goes to `field` (the one in error), its text selected.
  bool refuse(const std::vector<int>& messages, QWidget* field = nullptr);

 protected:
  // Makes `button` the Help button.
  void connect_help(QPushButton* button);
  void showEvent(QShowEvent* event) override;

 private:
  std::optional<ContextStore> context_;
  bool placed_ = false;
};

// Shows a message-box text of the string table, or a text of its own, with the caption
// "Error".
void show_error_message(QWidget* parent, int message);
void show_error_message(QWidget* parent, const std::string& text);

}  // namespace zub
