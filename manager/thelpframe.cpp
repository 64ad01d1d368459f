#include "manager/thelpframe.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QProxyStyle>
#include <QScreen>

#include <algorithm>

#include "manager/help_request.h"

namespace zub {

namespace {

// Menus whose greyed items can be highlighted (and so announce themselves), as on the
// desktops the manager comes from.
class highlight_greyed_items : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* answer) const override {
    if (hint == QStyle::SH_Menu_AllowActiveAndDisabled) return 1;
    return QProxyStyle::styleHint(hint, option, widget, answer);
  }
};

// The help window over its owner, whole on the owner's screen: a window manager that places
// new windows at the owner's corner would leave its lower part below the screen.
void place_help_window(QWidget* help, const QWidget* owner) {
  const QScreen* screen = owner->screen();
  if (screen == nullptr) return;
  const QRect space = screen->availableGeometry();
  // The window's frame is not known before it shows: the owner's frame stands in for it.
  const QRect over = owner->frameGeometry();
  const QSize decoration = over.size() - owner->geometry().size();
  const QSize size = help->size().boundedTo(space.size() - decoration);
  help->resize(size);
  const QSize outer = size + decoration;
  const int x = over.x() + (over.width() - outer.width()) / 2;
  const int y = over.y() + (over.height() - outer.height()) / 2;
  help->move(std::clamp(x, space.left(), space.left() + space.width() - outer.width()),
             std::clamp(y, space.top(), space.top() + space.height() - outer.height()));
}

}  // namespace

THelpFrame::THelpFrame(const std::string& program_path, QWidget* parent)
    : THelpFrame(help_folders_for(program_path), parent) {}

THelpFrame::THelpFrame(std::vector<std::string> help_folders, QWidget* parent)
    : QMainWindow(parent),
      help_folders_(std::move(help_folders)),
      help_(help_map::load_first(help_folders_)),
      menu_style_(new highlight_greyed_items) {
  menu_style_->setParent(this);
  set_help_target(this);
  qApp->installEventFilter(this);
}

THelpFrame::~THelpFrame() {
  qApp->removeEventFilter(this);
  if (help_target() == this) set_help_target(nullptr);
}

void THelpFrame::show_help(const std::optional<std::string>& page) {
  help_used_ = false;
  if (!page) return;
  // A modal dialog blocks every other window: the help window then belongs to the dialog.
  QWidget* owner = QApplication::activeModalWidget();
  if (owner == nullptr) owner = this;
  if (!viewer_ || viewer_->parentWidget() != owner) {
    delete viewer_.data();
    viewer_ = new help_window(owner);
    viewer_->setAttribute(Qt::WA_DeleteOnClose);
    place_help_window(viewer_, owner);
  }
  help_used_ = viewer_->show_page(*page);
  if (help_used_) {
    viewer_->show();
    viewer_->raise();
    viewer_->activateWindow();
  }
}

void THelpFrame::report_missing_help() {
  QString where;
  for (const std::string& folder : help_folders_) where += "\n" + QString::fromStdString(folder);
  QMessageBox box(QMessageBox::Warning, "Help", "The help pages are not installed; looked in:" + where,
                  QMessageBox::Ok, this);
  box.setObjectName("helpMissing");
  box.exec();
}

// The Help menu's commands and F1 in the frame say when there is nothing to show, rather than
// do nothing; a dialog's topic that has no page stays silent, as before.
void THelpFrame::CmHelpContents() {
  show_help(help_.contents_page());
  if (!help_used_) report_missing_help();
}

void THelpFrame::CmHelpUsing() {
  show_help(help_.using_page());
  if (!help_used_) report_missing_help();
}

void THelpFrame::EvHelpRequest(int context) {
  if (context == 0) context = current_help_context();
  if (context == no_help_context) return;
  show_help(help_.page_for(context));
}

void THelpFrame::track_menu_help(QMenu* menu) {
  menu->setStyle(menu_style_);
  connect(menu, &QMenu::hovered, this, [](QAction* action) {
    set_current_help_context(action->menu() != nullptr || action->data().toInt() == 0
                                 ? no_help_context
                                 : action->data().toInt());
  });
  connect(menu, &QMenu::aboutToHide, this, [] { set_current_help_context(no_help_context); });
}

bool THelpFrame::event(QEvent* event) {
  if (event->type() == help_request_event::type) {
    EvHelpRequest(static_cast<help_request_event*>(event)->context());
    return true;
  }
  return QMainWindow::event(event);
}

bool THelpFrame::eventFilter(QObject* watched, QEvent* event) {
  // F1 in an open menu or in a dialog: the topic of the current context.
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1 &&
      static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu != nullptr) {
      // The highlighted item, greyed or not (a greyed one announces no hover of its own).
      QAction* item = menu->activeAction();
      set_current_help_context(item == nullptr || item->menu() != nullptr || item->data().toInt() == 0
                                   ? no_help_context
                                   : item->data().toInt());
    }
    const bool in_dialog = QApplication::activeModalWidget() != nullptr;
    if (menu != nullptr || in_dialog) {
      post_help_request(0);
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace zub
