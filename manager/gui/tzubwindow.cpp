/*
 * Carries out commands by id and keeps the window responsive while slow service work runs.
 * run_command finds the id in handlers_, checks it against selection() and calls the member
 * function; commands_changed then lets listeners look at the enabling again. Slow work goes
 * through run_off_gui_thread, whose busy_ flag holds off commands, the poll and the context menu
 * until the worker ends. Monitor rows enter by post_rows, which queues them for the back end's
 * fill_list on the window's thread. RestoreLayout reads the split ratio that CleanupWindow stored.
 */
#include "manager/gui/tzubwindow.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include <thread>

#include "manager/core/mgr_strings.h"
#include "manager/core/window_state.h"
#include "manager/core/window_texts.h"
#include "manager/gui/thelpframe.h"
#include "manager/gui/zuberror.h"
#include "manager/monitor/mdownend.h"

namespace zub {

// Members are built in the order the header declares them, so tree_ and pane_ must stay declared
// ahead of the views that take them.
TzubWindow::TzubWindow(QWidget* parent, std::unique_ptr<downend> services)
    : TVertSplitterWnd(parent),
      services_(services ? std::move(services) : std::make_unique<mdownend>(this)),
      tree_(new QTreeWidget),
      pane_(new QTreeWidget),
      tree_view_(tree_),
      pane_view_(pane_) {
  setObjectName("TzubWindow");
  // Both trees are made without a parent; this makes them children of the splitter, which deletes
  // them with itself.
  SetPanes(tree_, pane_);
  tree_->setFocus();

  // Both handles() and run_command() go by this table: a command without an entry counts as not
  // handled here.
  handlers_ = {
      {CM_FILENEW, &TzubWindow::CmFileNew},
      {CM_FILEOPEN, &TzubWindow::CmFileOpen},
      {CM_FILESAVE, &TzubWindow::CmFileSave},
      {CM_FILESAVEAS, &TzubWindow::CmFileSaveAs},
      {CM_FILECLOSE, &TzubWindow::CmFileClose},
      {CM_CHANGEPASSWORD, &TzubWindow::CmChangePassword},
      {CM_NEWKEY, &TzubWindow::CmNewKey},
      {CM_NEWSESSION, &TzubWindow::CmNewSession},
      {CM_NEWCERT, &TzubWindow::CmNewCertificate},
      {CM_NEWCACERT, &TzubWindow::CmNewCACertificate},
      {CM_ADDPARTNER, &TzubWindow::CmAddPartner},
      {CM_CERTREQUEST, &TzubWindow::CmCertificateRequest},
      {CM_VIEW, &TzubWindow::CmViewObject},
      {CM_EDIT, &TzubWindow::CmEditObject},
      {CM_DELETE, &TzubWindow::CmDeleteObject},
      {CM_CONFIGPANE, &TzubWindow::CmConfigurationPane},
      {CM_SESSIONSPANE, &TzubWindow::CmSessionsPane},
      {CM_BOTHPANES, &TzubWindow::CmBothPanes},
      {CM_SWITCHPANE, &TzubWindow::CmSwitchPane},
      {CM_SWITCHPANEBACK, &TzubWindow::CmSwitchPane},
      {CM_OPENREMOTE, &TzubWindow::CmOpenRemote},
      {CM_OPENLOCAL, &TzubWindow::CmOpenLocal},
      {CM_INSTALL, &TzubWindow::CmInstallService},
      {CM_REMOVE, &TzubWindow::CmRemoveService},
      {CM_ACTIVATE, &TzubWindow::CmActivate},
      {CM_DEACTIVATE, &TzubWindow::CmDeactivate},
  };

  connect(tree_, &QTreeWidget::currentItemChanged, this, &TzubWindow::commands_changed);
  connect(tree_, &QTreeWidget::itemSelectionChanged, this, &TzubWindow::commands_changed);
  connect(tree_, &QTreeWidget::customContextMenuRequested, this, &TzubWindow::EvContextMenu);

  poll_timer_ = new QTimer(this);
  // While a worker uses the service back end, the poll (which reads the running sessions
  // from it) waits for the next tick.
  connect(poll_timer_, &QTimer::timeout, this, [this] {
    if (!busy_) services_->poll();
  });
  poll_timer_->start(poll_period_ms);
}

// The monitor goes first: its reader thread is stopped and waited for while the window it
// posts to is still whole.
TzubWindow::~TzubWindow() {
  services_->closing = true;
  services_.reset();
}

bool TzubWindow::handles(int id) const { return handlers_.count(id) != 0; }

// The result says whether the command was taken, not whether it ran: a disabled one gives true,
// while an unknown one, or any during busy_, gives false.
bool TzubWindow::run_command(int id) {
  auto it = handlers_.find(id);
  if (it == handlers_.end() || busy_) return false;
  if (!command_enabled(id, selection())) return true;
  (this->*(it->second))();
  emit commands_changed();
  return true;
}

int TzubWindow::GetSelectedItem(std::string& text) const { return tree_view_.selected(text); }

// While busy_ an empty state is returned before doc_ is read, because a worker may be using the
// document.
selection_state TzubWindow::selection() const {
  std::string text;
  if (busy_) return {};
  return {doc_.is_open(), doc_.modified(), GetSelectedItem(text)};
}


// ---------------------------------------------------------------------------------------
// The tree and the services it shows

void TzubWindow::BuildTree() {
  tree_view_.show(build_config_tree(doc_, *services_));
  emit commands_changed();
}

// The names are copied before the worker starts, so it never reads doc_. Capturing them by
// reference holds because run_off_gui_thread returns only after the work is done.
void TzubWindow::refresh_services() {
  const std::vector<std::string> sessions = doc_.sessions();
  run_off_gui_thread([this, &sessions] {
    services_->set_sessions(sessions);
    services_->refresh_services();
  });
}

// To its caller this is a plain blocking call, but a nested event loop serves the window
// meanwhile, so other slots can run before it returns.
void TzubWindow::run_off_gui_thread(const std::function<void()>& work) {
  // The earlier value is put back at the end, so a nested call does not clear busy_ under the
  // outer one.
  const bool was_busy = busy_;
  busy_ = true;
  emit commands_changed();
  QApplication::setOverrideCursor(Qt::BusyCursor);
  QEventLoop wait;
  std::thread worker([&work, &wait] {
    work();
    // The quit is queued because the worker may finish before wait.exec() begins: a direct quit
    // would then be lost and the loop would never end.
    QMetaObject::invokeMethod(&wait, &QEventLoop::quit, Qt::QueuedConnection);
  });
  wait.exec();
  // The worker refers to `work` and to the local `wait`, so it must be finished before this
  // function returns.
  worker.join();
  QApplication::restoreOverrideCursor();
  busy_ = was_busy;
  emit commands_changed();
}

// ---------------------------------------------------------------------------------------
// The sessions pane

void TzubWindow::post_rows(status_rows rows) {
  // Having `this` as context, a call still queued when the window is destroyed is dropped by Qt.
  QMetaObject::invokeMethod(
      this, [this, rows = std::move(rows)]() mutable { services_->fill_list(std::move(rows)); },
      Qt::QueuedConnection);
}

void TzubWindow::show_rows(const status_rows& rows) { pane_view_.show_rows(rows); }

void TzubWindow::show_error_list(int caption, BIO* messages) {
  // The back end reports a failed installation from the worker thread that runs it: the
  // list is shown on the GUI thread, and the worker waits until it is closed.
  if (QThread::currentThread() != thread()) {
    // Blocking keeps the caller's `messages` in place until the list is closed. It needs the GUI
    // thread to be serving events, as run_off_gui_thread's loop does; from the GUI thread itself
    // it would deadlock, hence the check above.
    QMetaObject::invokeMethod(
        this, [this, caption, messages] { show_error_list(caption, messages); },
        Qt::BlockingQueuedConnection);
    return;
  }
  zuberror list(this, caption, messages);
  list.exec();
}

// ---------------------------------------------------------------------------------------
// Layout, title, close

void TzubWindow::RestoreLayout() {
  // A ratio that hides a pane (stored after "only one pane", or edited) would start the
  // program with the tree or the sessions out of sight: the start keeps both.
  const std::optional<double> ratio = read_split_ratio();
  // Exactly 0 and 1 are passed over too; ratio_ then keeps its initial 0.5.
  if (ratio && *ratio > 0.0 && *ratio < 1.0) SetSplitRatio(*ratio);
}

void TzubWindow::UpdateTitle() {
  emit caption_changed(
      QString::fromStdString(frame_caption(document_title(services_->computer(), doc_.path()))));
}

void TzubWindow::CleanupWindow() {
  write_split_ratio(GetSplitRatio());
  write_column_widths(pane_view_.widths());
  poll_timer_->stop();
  services_->closing = true;
  // This resets the back end itself, not the pointer: services_ stays usable until the destructor
  // releases it.
  services_->reset();
}

// ---------------------------------------------------------------------------------------
// Dialog helpers

bool TzubWindow::ask_no_default(const char* name, const std::string& question, QWidget* over) {
  QMessageBox ask(QMessageBox::Question, load_string(IDS_ARE_YOU_SURE),
                  QString::fromStdString(question), QMessageBox::Yes | QMessageBox::No, over);
  ask.setObjectName(name);
  // Enter answers No, and so does Escape, leaving Yes to a deliberate choice.
  ask.setDefaultButton(QMessageBox::No);
  return ask.exec() == QMessageBox::Yes;
}

void TzubWindow::show_error_list(int caption) {
  zuberror list(this, caption, doc_.messages());
  list.exec();
}

void TzubWindow::show_error_text(int caption, const std::string& text) {
  bio_ptr messages(BIO_new(BIO_s_mem()));
  BIO_write(messages.get(), text.data(), static_cast<int>(text.size()));
  // The list is modal and closed by the time this returns, so the buffer can go with the function.
  show_error_list(caption, messages.get());
}

std::string TzubWindow::ask_file(bool save, const char* filter, const char* suffix) {
  QFileDialog dialog(this);
  dialog.setObjectName("fileDialog");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilter(filter);
  dialog.setDefaultSuffix(suffix);
  // Saving must accept a name that does not exist yet; opening takes an existing file only.
  if (save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first().toStdString();
}


// ---------------------------------------------------------------------------------------
// View commands and the context menu

void TzubWindow::CmConfigurationPane() { SetSplitRatio(1.0); }
void TzubWindow::CmSessionsPane() { SetSplitRatio(0.0); }
// Goes to equal halves, not to the ratio the user had before a pane was hidden.
void TzubWindow::CmBothPanes() { SetSplitRatio(0.5); }

// Serves both the forward and the backward command, which are the same step with two panes. When
// neither has the focus, the tree gets it.
void TzubWindow::CmSwitchPane() {
  if (tree_->hasFocus())
    pane_->setFocus(Qt::TabFocusReason);
  else
    tree_->setFocus(Qt::TabFocusReason);
}

QMenu* TzubWindow::build_context_menu(int kind) {
  auto* menu = new QMenu(this);
  menu->setObjectName("contextMenu");
  const selection_state state = selection();
  for (const context_item& entry : context_menu(kind)) {
    QAction* action = menu->addAction(entry.text);
    action->setData(entry.id);
    action->setObjectName(QStringLiteral("context%1").arg(entry.id));
    // An entry with id 0 stays disabled whatever the state, and gets no status tip.
    action->setEnabled(entry.id != 0 && command_enabled(entry.id, state));
    if (const char* hint = load_string(entry.id); entry.id != 0 && *hint)
      action->setStatusTip(hint);
    const int id = entry.id;
    // Going through run_command checks busy_ and the enabling again at the click, since the state
    // may have moved after the menu was built.
    connect(action, &QAction::triggered, this, [this, id] { run_command(id); });
  }
  if (auto* frame = qobject_cast<THelpFrame*>(window())) frame->track_menu_help(menu);
  return menu;
}

void TzubWindow::EvContextMenu(const QPoint& position) {
  if (!doc_.is_open() || busy_) return;
  QTreeWidgetItem* item = tree_->itemAt(position);
  // The item under the pointer becomes current first, so the menu and the command chosen from it
  // act on that item. Over empty space the item is null and the selection is cleared, which gives
  // the menu for no item.
  tree_->setCurrentItem(item);
  if (item == nullptr) tree_->clearSelection();
  std::string text;
  QMenu* menu = build_context_menu(GetSelectedItem(text));
  // popup() returns at once while the menu is still open, so the menu has to delete itself on
  // closing.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(tree_->viewport()->mapToGlobal(position));
}

}  // namespace zub
