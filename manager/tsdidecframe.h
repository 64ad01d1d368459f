// The manager's main frame: the menu, the tool bar and the status bar around the main window,
// built from the command table; command hints in the status bar; the window layout stored
// when the frame closes and applied when it starts.
#pragma once

#include <QAction>

#include <map>
#include <string>

#include "manager/thelpframe.h"
#include "manager/tzubwindow.h"

class QToolBar;

namespace zub {

class TSDIDecFrame : public THelpFrame {
  Q_OBJECT

 public:
  TSDIDecFrame(TzubWindow* window, const std::string& program_path);

  TzubWindow* window_client() const { return window_; }
  QToolBar* tool_bar() const { return tool_bar_; }
  // The action of a command (shared by its menu item, its tool-bar button and its keys).
  QAction* action(int id) const;

  // Runs a command as its menu item would (nothing when it is disabled).
  void run_command(int id);
  // Sets every action's enabled and checked state from the command table's rules.
  void update_commands();
  // Applies the stored window layout and shows the frame: maximized or in its stored
  // placement, moved onto a screen when it is off all of them, never minimized.
  void show_with_stored_state();

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Back in the user's hands, the window looks whether its file changed on disk.
  void changeEvent(QEvent* event) override;

 private:
  QAction* make_action(const command_info& command);
  void build_menus();
  void build_tool_bar();
  void save_frame_state();

  TzubWindow* window_;
  QToolBar* tool_bar_ = nullptr;
  std::map<int, QAction*> actions_;
};

}  // namespace zub
