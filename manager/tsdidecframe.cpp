/*
 * Surrounds the main window with menus, a tool bar and a status bar that share one QAction per
 * command, kept in a map by command id. A triggered action goes to run_command, which handles the
 * frame's own commands and passes the rest to the window. Signals from the window, the opening of
 * a menu and a command that ran all lead to update_commands, which derives the enabled and checked
 * states afresh. The layout is read before the frame is shown and written at the start of a close.
 */
#include "manager/tsdidecframe.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include "manager/mgr_icons.h"
#include "manager/mgr_strings.h"
#include "manager/tzubaboutdlg.h"
#include "manager/window_state.h"
#include "manager/window_texts.h"

namespace zub {

TSDIDecFrame::TSDIDecFrame(TzubWindow* window, const std::string& program_path)
    : THelpFrame(program_path), window_(window) {
  setObjectName("TSDIDecFrame");
  setWindowTitle(application_name);
  setWindowIcon(application_icon());
  setCentralWidget(window_);
  // The actions come first because the menus and the tool bar look them up with at(), which throws
  // for an unknown id; update_commands in turn needs the tool bar to exist.
  for (const command_info& command : command_table()) actions_[command.id] = make_action(command);
  build_menus();
  build_tool_bar();
  statusBar()->setObjectName("id20");
  statusBar()->setSizeGripEnabled(true);
  connect(window_, &TzubWindow::commands_changed, this, &TSDIDecFrame::update_commands);
  connect(window_, &TzubWindow::caption_changed, this, &TSDIDecFrame::setWindowTitle);
  resize(720, 560);
  update_commands();
}

QAction* TSDIDecFrame::action(int id) const {
  auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

QAction* TSDIDecFrame::make_action(const command_info& command) {
  QString text = command.menu_text;
  // Qt draws text after a tab in the menu's shortcut column; it is display only, and the working
  // keys are set from accelerators() below.
  if (*command.shortcut) text += QStringLiteral("\t") + command.shortcut;
  auto* action = new QAction(text, this);
  action->setObjectName(QStringLiteral("cmd%1").arg(command.id));
  action->setData(command.id);
  action->setStatusTip(load_string(command.id));
  action->setIcon(command_icon(command.id));
  action->setIconVisibleInMenu(false);
  if (command.id == CM_TOOLBAR || command.id == CM_STATUSBAR) action->setCheckable(true);
  for (const accelerator& key : accelerators()) {
    if (key.id == command.id) {
      action->setShortcut(QKeySequence(key.key));
      action->setShortcutContext(Qt::WindowShortcut);
    }
  }
  // Keys without a menu item of their own still need their action in the frame.
  addAction(action);
  // Captured by value, so the slot does not depend on the lifetime of the table entry.
  const int id = command.id;
  connect(action, &QAction::triggered, this, [this, id] { run_command(id); });
  return action;
}

namespace {

void add_items(QMenu* menu, const std::vector<menu_item>& items,
               const std::map<int, QAction*>& actions, THelpFrame* frame) {
  frame->track_menu_help(menu);
  for (const menu_item& item : items) {
    switch (item.what) {
      case menu_item::type::command:
        menu->addAction(actions.at(item.id));
        break;
      case menu_item::type::separator:
        menu->addSeparator();
        break;
      case menu_item::type::popup:
        add_items(menu->addMenu(QString::fromStdString(item.text)), item.items, actions, frame);
        break;
    }
  }
}

}  // namespace

void TSDIDecFrame::build_menus() {
  for (const menu_spec& spec : menu_bar()) {
    QMenu* menu = menuBar()->addMenu(QString::fromStdString(spec.title));
    add_items(menu, spec.items, actions_, this);
    connect(menu, &QMenu::aboutToShow, this, &TSDIDecFrame::update_commands);
  }
}

void TSDIDecFrame::build_tool_bar() {
  tool_bar_ = addToolBar("Toolbar");
  tool_bar_->setObjectName("id19");
  tool_bar_->setMovable(false);
  tool_bar_->setIconSize(QSize(20, 20));
  for (int id : zub::tool_bar()) {
    if (id == 0)
      tool_bar_->addSeparator();
    else
      tool_bar_->addAction(actions_.at(id));
  }
}

void TSDIDecFrame::update_commands() {
  const selection_state state = window_->selection();
  for (auto& [id, action] : actions_) action->setEnabled(command_enabled(id, state));
  // isHidden reports what was asked of the bar itself; isVisible would be false for both bars as
  // long as the frame is not shown, as in the constructor.
  actions_.at(CM_TOOLBAR)->setChecked(!tool_bar_->isHidden());
  actions_.at(CM_STATUSBAR)->setChecked(!statusBar()->isHidden());
}

void TSDIDecFrame::run_command(int id) {
  // Checked again here because the action's enabled state dates from the last update_commands, and
  // callers can pass an id directly.
  if (!command_enabled(id, window_->selection())) return;
  switch (id) {
    case CM_TOOLBAR:
      tool_bar_->setVisible(tool_bar_->isHidden());
      break;
    case CM_STATUSBAR:
      statusBar()->setVisible(statusBar()->isHidden());
      break;
    case CM_HELPCONTENTS:
    case CM_HELPF1:
      CmHelpContents();
      break;
    case CM_HELPUSING:
      CmHelpUsing();
      break;
    case CM_ABOUT: {
      TzubAboutDlg about(this);
      about.exec();
      break;
    }
    case CM_EXIT:
      close();
      break;
    default:
      window_->run_command(id);
      break;
  }
  // A click on a checkable action has already flipped its check mark; this sets it from the bar's
  // real state.
  update_commands();
}

void TSDIDecFrame::show_with_stored_state() {
  const frame_state state = read_frame_state();
  tool_bar_->setVisible(state.toolbar);
  statusBar()->setVisible(state.statusbar);
  if (state.placement) {
    // Screens change between runs: a place off all of them would hide the program.
    std::vector<screen_rect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
      const QRect r = screen->availableGeometry();
      screens.push_back({r.x(), r.y(), r.width(), r.height()});
    }
    const screen_rect r = PlaceOnScreens(*state.placement, screens);
    // Set before showing, also for a maximized start, so the window has a normal place to return
    // to.
    setGeometry(r.x, r.y, r.w, r.h);
  }
  // Never minimized: without a task bar a minimized window cannot be found again.
  if (state.mode == WINDOW_MAXIMIZED)
    showMaximized();
  else
    show();
  update_commands();
}

void TSDIDecFrame::save_frame_state() {
  const int mode = isMinimized() ? WINDOW_MINIMIZED : isMaximized() ? WINDOW_MAXIMIZED : WINDOW_NORMAL;
  // While maximized, geometry() would give the enlarged size; normalGeometry() is the place to
  // restore. Both leave out the window border, as setGeometry does at start.
  const QRect normal = normalGeometry().isValid() ? normalGeometry() : geometry();
  write_frame_state(mode, {normal.x(), normal.y(), normal.width(), normal.height()},
                    !tool_bar_->isHidden(), !statusBar()->isHidden());
}

void TSDIDecFrame::changeEvent(QEvent* event) {
  THelpFrame::changeEvent(event);
  // Queued: the question comes once the activation is complete.
  if (event->type() == QEvent::ActivationChange && isActiveWindow())
    QTimer::singleShot(0, window_, &TzubWindow::CheckDiskVersion);
}

void TSDIDecFrame::closeEvent(QCloseEvent* event) {
  // Saved before the question, so the layout is stored even when the window then stays open.
  save_frame_state();
  if (!window_->CanClose()) {
    event->ignore();
    return;
  }
  // Stops the monitor, so it may run only once closing is certain.
  window_->CleanupWindow();
  event->accept();
}

}  // namespace zub
