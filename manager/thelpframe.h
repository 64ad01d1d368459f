// The frame that connects the user interface to the online help: the Help menu's commands,
// F1 in the frame, in menus and in dialogs, and the dialogs' Help buttons.
//
// While a menu is open the current help context is the highlighted item's command id (none
// over a popup item); while a dialog is open it is the dialog's. F1 in an open menu or in a
// dialog asks for the current context's topic; F1 elsewhere in the frame shows the contents.
// A request for the current context when there is none does nothing.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <optional>
#include <string>
#include <vector>

#include "manager/help_contexts.h"
#include "manager/help_window.h"

class QMenu;
class QStyle;

namespace zub {

class THelpFrame : public QMainWindow {
  Q_OBJECT

 public:
  // The help pages are those next to the program at `program_path`, else the installed ones.
  explicit THelpFrame(const std::string& program_path, QWidget* parent = nullptr);
  // With the folders to look in, in order.
  explicit THelpFrame(std::vector<std::string> help_folders, QWidget* parent = nullptr);
  ~THelpFrame() override;

  void CmHelpContents();
  void CmHelpUsing();
  // Shows the topic of `context`, or of the current context when it is 0.
  void EvHelpRequest(int context);

  // Lets the menu's highlighted items set the current help context.
  void track_menu_help(QMenu* menu);

  const help_map& help() const { return help_; }
  // Whether the last help call found its page.
  bool help_used() const { return help_used_; }
  // The help window, once a page was shown (null otherwise).
  help_window* help_viewer() const { return viewer_.data(); }

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void show_help(const std::optional<std::string>& page);
  // Says that the help pages are missing, and where they were looked for.
  void report_missing_help();

  std::vector<std::string> help_folders_;
  help_map help_;
  bool help_used_ = false;
  QStyle* menu_style_;  // lets greyed menu items be highlighted, so F1 explains them too
  QPointer<help_window> viewer_;
};

}  // namespace zub
