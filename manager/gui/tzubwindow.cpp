#include "manager/gui/tzubwindow.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include "manager/core/help_contexts.h"
#include "manager/core/mgr_strings.h"
#include "manager/core/partner_line.h"
#include "manager/core/session_xfer.h"
#include "manager/core/window_state.h"
#include "manager/core/window_texts.h"
#include "manager/core/window_utils.h"
#include "manager/gui/keygen_job.h"
#include "manager/gui/mgr_icons.h"
#include "manager/gui/newcert.h"
#include "manager/gui/password.h"
#include "manager/gui/password2.h"
#include "manager/gui/thelpframe.h"
#include "manager/gui/tinstallremote.h"
#include "manager/gui/tkeybox.h"
#include "manager/gui/tnewkey.h"
#include "manager/gui/tnewpartner.h"
#include "manager/gui/tnewreq.h"
#include "manager/gui/tnewsession.h"
#include "manager/gui/topenremote.h"
#include "manager/gui/toview.h"
#include "manager/gui/zuberror.h"
#include "manager/monitor/mdownend.h"
#include "manager/monitor/service_password.h"
#include "platform/winerror.h"
#include "svcctl/service_events.h"

namespace zub {

namespace {

const char* const column_titles[session_columns] = {
    "SesId", "Session", "Client", "Server", "Type", "Cipher", "Client name", "Duration",
    "Bytes in", "Bytes out"};

QString q(const std::string& text) { return QString::fromStdString(text); }

int kind_of(const QTreeWidgetItem* item) {
  return item ? item->data(0, TzubWindow::kind_role).toInt() : KIND_NONE;
}

std::string text_of(const QTreeWidgetItem* item) {
  return item ? item->text(0).toStdString() : std::string();
}

std::string entry_of(const QTreeWidgetItem* item) {
  return item ? item->data(0, TzubWindow::entry_role).toString().toStdString() : std::string();
}

const char* const configuration_filter = "ZUB configuration files (*.zub)";
// The command layer reads PEM and DER, under whichever suffix the CA gave them.
const char* const certificate_filter =
    "Certificate files (*.pem *.crt *.cer *.der);;All files (*)";

}  // namespace

TzubWindow::TzubWindow(QWidget* parent, std::unique_ptr<downend> services)
    : TVertSplitterWnd(parent),
      services_(services ? std::move(services) : std::make_unique<mdownend>(this)),
      tree_(new QTreeWidget),
      pane_(new QTreeWidget) {
  setObjectName("TzubWindow");
  tree_->setObjectName("id101");
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(true);
  tree_->setFrameShape(QFrame::NoFrame);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  tree_->setIconSize(QSize(20, 16));
  pane_->setObjectName("id102");
  pane_->setRootIsDecorated(false);
  pane_->setFrameShape(QFrame::NoFrame);
  pane_->setColumnCount(session_columns);
  QStringList titles;
  for (const char* title : column_titles) titles << title;
  pane_->setHeaderLabels(titles);
  for (int column = 7; column < session_columns; ++column)
    pane_->headerItem()->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
  const column_widths widths = read_column_widths();
  for (int column = 0; column < session_columns; ++column)
    pane_->setColumnWidth(column, widths[static_cast<std::size_t>(column)]);
  SetPanes(tree_, pane_);
  tree_->setFocus();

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

bool TzubWindow::run_command(int id) {
  auto it = handlers_.find(id);
  if (it == handlers_.end() || busy_) return false;
  if (!command_enabled(id, selection())) return true;
  (this->*(it->second))();
  emit commands_changed();
  return true;
}

int TzubWindow::GetSelectedItem(std::string& text) const {
  const QTreeWidgetItem* item = tree_->currentItem();
  if (item == nullptr || !item->isSelected()) {
    text.clear();
    return KIND_NONE;
  }
  text = text_of(item);
  return kind_of(item);
}

selection_state TzubWindow::selection() const {
  std::string text;
  if (busy_) return {};
  return {doc_.is_open(), doc_.modified(), GetSelectedItem(text)};
}

// ---------------------------------------------------------------------------------------
// The tree

QTreeWidgetItem* TzubWindow::add_node(QTreeWidgetItem* parent, const tree_node& node) {
  auto* item = new QTreeWidgetItem;
  item->setText(0, q(node.text));
  item->setIcon(0, tree_icon(node.image));
  item->setData(0, kind_role, node.kind);
  if (!node.entry.empty()) item->setData(0, entry_role, q(node.entry));
  if (parent)
    parent->addChild(item);
  else
    tree_->addTopLevelItem(item);
  for (const tree_node& child : node.children) add_node(item, child);
  return item;
}

void TzubWindow::BuildTree() {
  tree_->clear();
  const std::optional<tree_node> root = build_config_tree(doc_, *services_);
  if (root) {
    QTreeWidgetItem* top = add_node(nullptr, *root);
    top->setExpanded(true);
    if (top->childCount() > 0) top->child(0)->setExpanded(true);
  }
  emit commands_changed();
}

QTreeWidgetItem* TzubWindow::find_child(QTreeWidgetItem* parent, const std::string& text) const {
  if (parent == nullptr) return nullptr;
  const QString wanted = q(text);
  for (int i = 0; i < parent->childCount(); ++i) {
    if (parent->child(i)->text(0) == wanted) return parent->child(i);
  }
  return nullptr;
}

QTreeWidgetItem* TzubWindow::find_folder(const std::string& text) const {
  return find_child(tree_->topLevelItem(0), text);
}

bool TzubWindow::RemoveTreeObject(const std::string& folder, const std::string& name) {
  QTreeWidgetItem* item = find_child(find_folder(folder), name);
  delete item;
  return item != nullptr;
}

bool TzubWindow::RemoveTreePartner(const std::string& session, const std::string& pattern) {
  QTreeWidgetItem* parent = find_child(find_folder(folder_sessions), session);
  if (parent == nullptr) return false;
  for (int i = 0; i < parent->childCount(); ++i) {
    if (partner_pattern(entry_of(parent->child(i))) == pattern) {
      delete parent->child(i);
      return true;
    }
  }
  return false;
}

bool TzubWindow::append_to_folder(const std::string& folder, const tree_node& node) {
  QTreeWidgetItem* parent = find_folder(folder);
  if (parent == nullptr) return false;
  tree_->setCurrentItem(add_node(parent, node));
  parent->setExpanded(true);
  return true;
}

bool TzubWindow::append_partner(const std::string& session, const std::string& entry) {
  QTreeWidgetItem* parent = find_child(find_folder(folder_sessions), session);
  if (parent == nullptr) return false;
  tree_->setCurrentItem(add_node(parent, partner_node(entry)));
  parent->setExpanded(true);
  return true;
}

void TzubWindow::refresh_services() {
  const std::vector<std::string> sessions = doc_.sessions();
  run_off_gui_thread([this, &sessions] {
    services_->set_sessions(sessions);
    services_->refresh_services();
  });
}

QTreeWidgetItem* TzubWindow::session_item(const std::string& session) const {
  return find_child(find_folder(folder_sessions), session);
}

void TzubWindow::set_session_state(const std::string& session, int kind, int image) {
  QTreeWidgetItem* item = session_item(session);
  if (item == nullptr) return;
  item->setData(0, kind_role, kind);
  item->setIcon(0, tree_icon(image));
}

void TzubWindow::run_off_gui_thread(const std::function<void()>& work) {
  const bool was_busy = busy_;
  busy_ = true;
  emit commands_changed();
  QApplication::setOverrideCursor(Qt::BusyCursor);
  QEventLoop wait;
  std::thread worker([&work, &wait] {
    work();
    QMetaObject::invokeMethod(&wait, &QEventLoop::quit, Qt::QueuedConnection);
  });
  wait.exec();
  worker.join();
  QApplication::restoreOverrideCursor();
  busy_ = was_busy;
  emit commands_changed();
}

// ---------------------------------------------------------------------------------------
// The sessions pane

void TzubWindow::post_rows(status_rows rows) {
  QMetaObject::invokeMethod(
      this, [this, rows = std::move(rows)]() mutable { services_->fill_list(std::move(rows)); },
      Qt::QueuedConnection);
}

void TzubWindow::show_rows(const status_rows& rows) {
  pane_->setUpdatesEnabled(false);
  pane_->clear();
  QList<QTreeWidgetItem*> items;
  for (const status_row& row : rows) {
    auto* item = new QTreeWidgetItem;
    item->setText(0, q(pane_item_text(row)));
    for (int column = 1; column < session_columns; ++column) {
      item->setText(column, q(row[static_cast<std::size_t>(column)]));
      if (column >= 7) item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
    }
    // A narrow column cuts its text: the whole of it shows over the cell.
    for (int column = 0; column < session_columns; ++column)
      item->setToolTip(column, item->text(column));
    items << item;
  }
  pane_->addTopLevelItems(items);
  pane_->setUpdatesEnabled(true);
}

void TzubWindow::show_error_list(int caption, BIO* messages) {
  // The back end reports a failed installation from the worker thread that runs it: the
  // list is shown on the GUI thread, and the worker waits until it is closed.
  if (QThread::currentThread() != thread()) {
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
  if (ratio && *ratio > 0.0 && *ratio < 1.0) SetSplitRatio(*ratio);
}

void TzubWindow::UpdateTitle() {
  emit caption_changed(q(frame_caption(document_title(services_->computer(), doc_.path()))));
}

void TzubWindow::CleanupWindow() {
  write_split_ratio(GetSplitRatio());
  column_widths widths{};
  for (int column = 0; column < session_columns; ++column)
    widths[static_cast<std::size_t>(column)] = pane_->columnWidth(column);
  write_column_widths(widths);
  poll_timer_->stop();
  services_->closing = true;
  services_->reset();
}

bool TzubWindow::save_with_path(bool fresh_seed) {
  if (doc_.path().empty()) {
    // A new file has no name yet: the save asks for one.
    const std::string path = ask_file(true, configuration_filter, "zub");
    if (path.empty()) return false;
    if (doc_.save_as(path)) {
      UpdateTitle();
      return true;
    }
    show_error_list(IDS_UNABLE_TO_WRITE);
    return false;
  }
  switch (doc_.save(fresh_seed)) {
    case config_document::save_outcome::saved:
      return true;
    case config_document::save_outcome::changed_on_disk:
      return resolve_disk_change(fresh_seed);
    case config_document::save_outcome::failed:
      break;
  }
  show_error_list(IDS_UNABLE_TO_WRITE);
  return false;
}

bool TzubWindow::resolve_disk_change(bool fresh_seed) {
  for (;;) {
    const disk_version seen = doc_.version_on_disk();
    QMessageBox ask(QMessageBox::Warning, load_string(IDS_ARE_YOU_SURE),
                    q(disk_change_question(doc_.path(), IDS_CHANGED_ON_DISK_SAVE)),
                    QMessageBox::NoButton, this);
    ask.setObjectName("changedOnDisk");
    QPushButton* reload = ask.addButton("&Reload", QMessageBox::DestructiveRole);
    reload->setObjectName("reload");
    QPushButton* overwrite = ask.addButton("&Overwrite", QMessageBox::AcceptRole);
    overwrite->setObjectName("overwrite");
    QPushButton* cancel = ask.addButton(QMessageBox::Cancel);
    cancel->setObjectName("cancel");
    ask.setDefaultButton(cancel);
    ask.exec();
    announced_ = seen;
    if (ask.clickedButton() == reload) return reload_document();
    if (ask.clickedButton() != overwrite) return false;
    // Over the version the user saw; a newer change still stops the save and is asked about.
    doc_.overwrite_version(seen);
    switch (doc_.save(fresh_seed)) {
      case config_document::save_outcome::saved:
        return true;
      case config_document::save_outcome::changed_on_disk:
        continue;
      case config_document::save_outcome::failed:
        show_error_list(IDS_UNABLE_TO_WRITE);
        return false;
    }
  }
}

bool TzubWindow::reload_document() {
  if (!doc_.reload()) {
    show_error_list(IDS_UNABLE_TO_READ);
    return false;
  }
  announced_ = {};
  refresh_services();
  BuildTree();
  UpdateTitle();
  return true;
}

void TzubWindow::CheckDiskVersion() {
  // Not over a dialog or a command under way: the question comes when the window is the
  // user's again.
  if (busy_ || !doc_.is_open() || QApplication::activeModalWidget() != nullptr) return;
  if (!doc_.changed_on_disk()) return;
  const disk_version now = doc_.version_on_disk();
  if (now == announced_) return;
  announced_ = now;
  const bool modified = doc_.modified();
  const int question = modified ? IDS_CHANGED_ON_DISK_LOSE : IDS_CHANGED_ON_DISK_RELOAD;
  QMessageBox ask(QMessageBox::Question, load_string(IDS_ARE_YOU_SURE),
                  q(disk_change_question(doc_.path(), question)),
                  QMessageBox::Yes | QMessageBox::No, this);
  ask.setObjectName("changedOnDisk");
  // Reading it again loses nothing when the window holds no changes of its own.
  ask.setDefaultButton(modified ? QMessageBox::No : QMessageBox::Yes);
  if (ask.exec() == QMessageBox::Yes) reload_document();
  emit commands_changed();
}

bool TzubWindow::CanClose() {
  if (busy_) return false;
  if (!doc_.modified()) return true;
  QMessageBox ask(QMessageBox::Question, load_string(IDS_ARE_YOU_SURE),
                  q(normalise_line_ends(load_string(IDS_SAVE_BEFORE_CLOSING))),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
  ask.setObjectName("saveQuestion");
  ask.setDefaultButton(QMessageBox::Cancel);
  switch (ask.exec()) {
    case QMessageBox::No:
      return true;
    case QMessageBox::Yes:
      return save_with_path(false);
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------
// Dialog helpers

bool TzubWindow::ask_no_default(const char* name, const std::string& question, QWidget* over) {
  QMessageBox ask(QMessageBox::Question, load_string(IDS_ARE_YOU_SURE), q(question),
                  QMessageBox::Yes | QMessageBox::No, over);
  ask.setObjectName(name);
  ask.setDefaultButton(QMessageBox::No);
  return ask.exec() == QMessageBox::Yes;
}

void TzubWindow::show_error_list(int caption) {
  zuberror list(this, caption, doc_.messages());
  list.exec();
}

std::string TzubWindow::ask_file(bool save, const char* filter, const char* suffix) {
  QFileDialog dialog(this);
  dialog.setObjectName("fileDialog");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilter(filter);
  dialog.setDefaultSuffix(suffix);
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
// File commands

void TzubWindow::OpenConfigFile(const std::string& path) {
  services_->reset();
  doc_.close();
  announced_ = {};
  std::error_code error;
  const bool missing = !std::filesystem::exists(path, error) && !error;
  bool opened = missing ? create_config_file(path) : false;
  for (; !missing;) {
    password dialog(this);
    if (dialog.exec() != QDialog::Accepted) {
      dialog.wipe();
      break;
    }
    opened = doc_.open(path, dialog.GetPassword());
    dialog.wipe();
    if (opened) break;
    show_error_list(IDS_UNABLE_TO_READ);
  }
  if (!opened) doc_.close();
  refresh_services();
  BuildTree();
  UpdateTitle();
}

bool TzubWindow::create_config_file(const std::string& path) {
  // A mistyped path is no new file until the user says so, and a new file gets the password
  // rules of File > New.
  if (!ask_no_default("createQuestion", create_question(path), this)) return false;
  password2 dialog(this);
  bool created = false;
  if (dialog.exec() == QDialog::Accepted) {
    created = doc_.open(path, dialog.GetPassword());
    if (!created) show_error_list(IDS_UNABLE_TO_READ);
  }
  dialog.wipe();
  return created;
}

void TzubWindow::CmFileNew() {
  if (!CanClose()) return;
  services_->reset();
  doc_.close();
  password2 dialog(this);
  if (dialog.exec() == QDialog::Accepted) doc_.create(dialog.GetPassword());
  dialog.wipe();
  BuildTree();
  UpdateTitle();
}

void TzubWindow::CmFileOpen() {
  if (!CanClose()) return;
  const std::string path = ask_file(false, configuration_filter, "zub");
  if (!path.empty()) OpenConfigFile(path);
}

void TzubWindow::CmFileSave() {
  if (doc_.path().empty()) {
    CmFileSaveAs();
    return;
  }
  save_with_path(true);
}

void TzubWindow::CmFileSaveAs() {
  const std::string path = ask_file(true, configuration_filter, "zub");
  if (path.empty()) return;
  if (!doc_.save_as(path)) show_error_list(IDS_UNABLE_TO_WRITE);
  UpdateTitle();
}

void TzubWindow::CmFileClose() {
  if (!CanClose()) return;
  services_->reset();
  doc_.close();
  refresh_services();
  BuildTree();
  UpdateTitle();
}

void TzubWindow::CmChangePassword() {
  password2 dialog(this);
  if (dialog.exec() == QDialog::Accepted && !doc_.change_password(dialog.GetPassword()))
    show_error_list(IDS_UNABLE_TO_CHANGE_PASSWORD);
  dialog.wipe();
}

// ---------------------------------------------------------------------------------------
// Object commands

void TzubWindow::CmNewKey() {
  Tnewkey dialog(this, doc_.names(secconf_keys_section));
  if (dialog.exec() != QDialog::Accepted) return;
  const std::string name = dialog.name();
  const int bits = dialog.bits();

  Tkeybox box(this);
  keygen_job job([this, name, bits](const keygen_progress& progress) {
    return doc_.generate_key(name, bits, progress);
  });
  QEventLoop wait;
  bool ok = false;
  connect(&job, &keygen_job::stepped, &box, &Tkeybox::Step);
  connect(&box, &Tkeybox::cancel_clicked, &job, &keygen_job::cancel);
  connect(&job, &keygen_job::finished, &wait, [&](bool result) {
    ok = result;
    wait.quit();
  });
  busy_ = true;
  emit commands_changed();
  box.show();
  job.start();
  wait.exec();
  busy_ = false;
  box.hide();

  if (ok) {
    RemoveTreeObject(folder_keys, name);
    if (!append_to_folder(folder_keys, {KIND_KEY, name, IMAGE_KEY, {}, {}})) BuildTree();
    return;
  }
  if (job.cancelled())
    doc_.take_error_text();  // a stop the user asked for is no error to show
  else
    show_error_list(IDS_UNABLE_TO_GENERATE_KEY);
  BuildTree();
}

void TzubWindow::import_certificate(bool ca) {
  const std::string file = ask_file(false, certificate_filter, "pem");
  if (file.empty()) return;
  newcert dialog(this, ca);
  const object_type type = ca ? object_type::root : object_type::cert;
  const int kind = ca ? KIND_ROOT_CERT : KIND_CERT;
  dialog.confirm_name_with([&](const std::string& name) {
    const std::vector<std::string> stored =
        doc_.names(ca ? secconf_roots_section : secconf_certs_section);
    if (std::find(stored.begin(), stored.end(), name) == stored.end()) return true;
    return ask_no_default("replaceQuestion",
                          replace_question(kind, name, doc_.sessions_using(type, name)), &dialog);
  });
  if (dialog.exec() != QDialog::Accepted) return;
  const std::string& name = dialog.name();
  if (!doc_.insert_certificate(type, name, file)) {
    show_error_list(IDS_UNABLE_TO_READ);
    BuildTree();
    return;
  }
  const char* folder = ca ? folder_roots : folder_certs;
  const tree_node node = ca ? tree_node{KIND_ROOT_CERT, name, IMAGE_ROOT_CERT, {}, {}}
                            : tree_node{KIND_CERT, name, IMAGE_CERT, {}, {}};
  RemoveTreeObject(folder, name);
  if (!append_to_folder(folder, node)) BuildTree();
}

void TzubWindow::CmNewCertificate() { import_certificate(false); }

void TzubWindow::CmNewCACertificate() { import_certificate(true); }

void TzubWindow::CmNewSession() { EditSession({}); }

void TzubWindow::EditSession(const std::string& name) {
  const session_record_ptr stored = name.empty() ? nullptr : doc_.session(name);
  TnewsessionXfer xfer = session_xfer_from(stored.get(), doc_.names(secconf_keys_section),
                                           doc_.names(secconf_certs_section),
                                           doc_.names(secconf_roots_section));
  Tnewsession dialog(this, xfer, HELP_SESSION);
  if (dialog.exec() != QDialog::Accepted) return;
  const bool ok = doc_.store_session(stored_session(xfer).record());
  refresh_services();
  if (!ok) {
    show_error_list(IDS_UNABLE_TO_STORE_SESSION);
    BuildTree();
    return;
  }
  RemoveTreeObject(folder_sessions, xfer.name);
  if (!append_to_folder(folder_sessions, session_with_partners(doc_, xfer.name, *services_)))
    BuildTree();
}

void TzubWindow::CmAddPartner() {
  std::string session;
  const int kind = GetSelectedItem(session);
  if (kind != KIND_SESSION && kind != KIND_INSTALLED) return;
  partner_fields fields;
  Tnewpartner dialog(this, fields);
  if (dialog.exec() == QDialog::Accepted) store_partner(session, fields, fields.pattern);
}

void TzubWindow::store_partner(const std::string& session, const partner_fields& fields,
                               const std::string& replaced_pattern) {
  // The new entry goes in first, so a failure never loses the old one. An entry with the
  // same pattern replaces the old one in place; only a changed pattern leaves one to delete.
  if (!doc_.put_partner(session, fields)) {
    show_error_list(IDS_UNABLE_TO_ADD_PARTNER);
    BuildTree();
    return;
  }
  if (fields.pattern != replaced_pattern &&
      !doc_.remove(object_type::partner, session, replaced_pattern)) {
    show_error_list(IDS_UNABLE_TO_DELETE);
    BuildTree();
    return;
  }
  RemoveTreePartner(session, replaced_pattern);
  RemoveTreePartner(session, fields.pattern);
  if (!append_partner(session, partner_entry_text(fields))) BuildTree();
}

void TzubWindow::EditPartner() {
  QTreeWidgetItem* item = tree_->currentItem();
  QTreeWidgetItem* parent = item ? item->parent() : nullptr;
  if (kind_of(item) != KIND_PARTNER ||
      (kind_of(parent) != KIND_SESSION && kind_of(parent) != KIND_INSTALLED))
    return;
  const std::string session = text_of(parent);
  partner_fields fields = split_partner_entry(entry_of(item));
  const std::string old_pattern = fields.pattern;
  Tnewpartner dialog(this, fields);
  if (dialog.exec() == QDialog::Accepted) store_partner(session, fields, old_pattern);
}

void TzubWindow::CmEditObject() {
  std::string text;
  const int kind = GetSelectedItem(text);
  if (kind == KIND_PARTNER)
    EditPartner();
  else if (kind == KIND_SESSION || kind == KIND_INSTALLED)
    EditSession(text);
}

void TzubWindow::CmCertificateRequest() {
  std::string key;
  if (GetSelectedItem(key) != KIND_KEY) return;
  Tnewreq dialog(this);
  if (dialog.exec() != QDialog::Accepted) return;
  const std::string file = ask_file(true, "Certificate request files (*.req)", "req");
  if (file.empty()) return;
  if (!doc_.request(key, dialog.subject(), file)) show_error_list(IDS_UNABLE_TO_WRITE);
}

void TzubWindow::CmViewObject() {
  std::string name;
  const int kind = GetSelectedItem(name);
  const object_type type = object_type_of_kind(kind);
  std::string report;
  if (type == object_type::none || type == object_type::key || type == object_type::partner ||
      !doc_.view(type, name, report)) {
    show_error_list(IDS_UNABLE_TO_DISPLAY);
    return;
  }
  Toview view(report, this);
  view.exec();
}

void TzubWindow::CmDeleteObject() {
  QTreeWidgetItem* item = tree_->currentItem();
  const int kind = kind_of(item);
  const object_type type = object_type_of_kind(kind);
  if (type == object_type::none) return;
  const bool partner = kind == KIND_PARTNER;
  const std::string name = partner ? partner_pattern(entry_of(item)) : text_of(item);
  // Sessions that use a key or certificate stop working without it: the question names them.
  std::string question = delete_question(kind, name);
  if (const std::string note = users_note(kind, name, doc_.sessions_using(type, name));
      !note.empty())
    question += "\n\n" + note;
  if (!ask_no_default("deleteQuestion", question, this)) return;

  const std::string session = partner ? text_of(item->parent()) : std::string();
  const bool ok = partner ? doc_.remove(type, session, name) : doc_.remove(type, name);
  bool removed = false;
  if (ok) {
    removed = partner ? RemoveTreePartner(session, name)
                      : RemoveTreeObject(folder_of_kind(kind), name);
  }
  refresh_services();
  if (!ok) show_error_list(IDS_UNABLE_TO_DELETE);
  if (!ok || !removed) BuildTree();
}

// ---------------------------------------------------------------------------------------
// Session commands

void TzubWindow::report_service_failure(int message) {
  QString text = q(normalise_line_ends(load_string(message)));
  if (const std::string why = services_->error_text(); !why.empty())
    text += "\n\n" + q(why);
  QMessageBox box(QMessageBox::Critical, load_string(IDS_ERROR), text, QMessageBox::Ok, this);
  box.setObjectName("serviceError");
  box.exec();
}

void TzubWindow::open_computer(const std::string& computer) {
  int opened = 0;
  run_off_gui_thread([this, &computer, &opened] { opened = services_->set_computer(computer); });
  BuildTree();
  services_->poll();
  UpdateTitle();
  if (!opened) {
    // The tree shows every session as not installed: say that the computer did not answer
    // rather than let that pass for the truth.
    bio_ptr messages(BIO_new(BIO_s_mem()));
    const std::string why = services_->computer() + ": " + services_->error_text() + "\n";
    BIO_write(messages.get(), why.data(), static_cast<int>(why.size()));
    show_error_list(IDS_UNABLE_TO_OPEN_COMPUTER, messages.get());
  }
}

void TzubWindow::CmOpenLocal() { open_computer("."); }

void TzubWindow::CmOpenRemote() {
  Topenremote dialog(this);
  if (dialog.exec() == QDialog::Accepted) open_computer(dialog.GetData());
}

void TzubWindow::CmInstallService() {
  std::string session;
  if (GetSelectedItem(session) != KIND_SESSION) return;
  Tinstallremote dialog(this, services_->computer());
  if (dialog.exec() != QDialog::Accepted) return;
  const TinstallremoteXfer choice = dialog.GetData();
  const char* password = choice.store_password ? doc_.password() : "";
  int installed = 0;
  run_off_gui_thread([&] {
    installed = services_->install(session, choice.program, choice.config, password,
                                   choice.start_automatically);
    services_->refresh_services();
  });
  if (installed)
    set_session_state(session, KIND_INSTALLED, IMAGE_INSTALLED);
  else
    BuildTree();
}

void TzubWindow::CmRemoveService() {
  std::string session;
  if (GetSelectedItem(session) != KIND_INSTALLED) return;
  int removed = 0;
  run_off_gui_thread([&] { removed = services_->uninstall(session); });
  if (removed) {
    set_session_state(session, KIND_SESSION, IMAGE_SESSION);
    run_off_gui_thread([this] { services_->refresh_services(); });
    return;
  }
  report_service_failure(IDS_UNABLE_TO_UNINSTALL);
  run_off_gui_thread([this] { services_->refresh_services(); });
  BuildTree();
}

void TzubWindow::CmActivate() {
  std::string session;
  if (GetSelectedItem(session) != KIND_INSTALLED) return;
  if (doc_.modified()) {
    // The agent reads the file: what it is to run must be saved first, and a save that
    // fails stops the activation.
    QMessageBox ask(QMessageBox::Question, load_string(IDS_ARE_YOU_SURE),
                    q(normalise_line_ends(load_string(IDS_SAVE_BEFORE_ACTIVATION))),
                    QMessageBox::Yes | QMessageBox::No, this);
    ask.setObjectName("activateQuestion");
    ask.setDefaultButton(QMessageBox::Yes);
    if (ask.exec() == QMessageBox::Yes && !save_with_path(false)) return;
  }
  ActivateSession(session);
}

bool TzubWindow::answer_password_request(const std::string& session,
                                         std::set<std::string>& answered) {
  // Another computer's requests are an ssh call away: looked for and answered off the GUI
  // thread, like every other call there.
  const std::string computer = services_->computer();
  std::optional<password_request> request;
  run_off_gui_thread(
      [&] { request = pending_password_request(computer, session, answered); });
  if (!request) return false;
  answered.insert(request->id);
  password dialog(this);
  dialog.setObjectName("servicePassword");
  dialog.setWindowTitle(QString::fromStdString(request->caption + " - " + session));
  const bool given = dialog.exec() == QDialog::Accepted;
  const secret_buffer typed(given ? dialog.GetPassword() : std::string_view{});
  dialog.wipe();
  // Cancel is an answer too: the service stops waiting and ends its start.
  password_answer answer;
  run_off_gui_thread(
      [&] { answer = answer_service_password(computer, *request, given ? &typed : nullptr); });
  // A service that did not accept the password asks again, and the user is asked again.
  if (answer.outcome == password_answer_outcome::rejected) answered.erase(request->id);
  if (answer.outcome != password_answer_outcome::answered) {
    bio_ptr messages(BIO_new(BIO_s_mem()));
    BIO_printf(messages.get(), "%s: %s\n", request->service.c_str(), answer.text.c_str());
    show_error_list(IDS_UNABLE_TO_ACTIVATE, messages.get());
  }
  return given && answer.outcome == password_answer_outcome::answered;
}

void TzubWindow::ActivateSession(const std::string& session) {
  if (session_item(session) == nullptr) return;
  int started = 0;
  std::string events;
  // A service installed without a stored password asks for it while it starts; the manager
  // answers the request itself, as 'zubsc password' does, while the start waits.
  std::set<std::string> asked;
  bool given = false;
  bool asking = false;
  QTimer watch;
  connect(&watch, &QTimer::timeout, this, [&] {
    if (asking) return;
    asking = true;
    given = answer_password_request(session, asked) || given;
    asking = false;
  });
  watch.start(password_watch_ms);
  run_off_gui_thread([&] {
    started = services_->activate(session);
    if (!started) events = service_event_lines(services_->computer(), session);
  });
  watch.stop();
  if (!started && given) {
    // The password came after the start stopped waiting: the service goes on starting.
    run_off_gui_thread([this] { services_->refresh_services(); });
    started = services_->is_running(session);
  }
  if (started) {
    set_session_state(session, KIND_RUNNING, IMAGE_RUNNING);
    return;
  }
  // Why the service did not reach running, in the agent's own words.
  bio_ptr messages(BIO_new(BIO_s_mem()));
  std::string text = services_->error_text();
  if (!text.empty()) text += "\n";
  if (!events.empty()) text += "The service's latest event-log lines:\n" + events;
  BIO_write(messages.get(), text.data(), static_cast<int>(text.size()));
  show_error_list(IDS_UNABLE_TO_ACTIVATE, messages.get());
}

void TzubWindow::CmDeactivate() {
  std::string session;
  if (GetSelectedItem(session) != KIND_RUNNING) return;
  int stopped = 0;
  run_off_gui_thread([&] { stopped = services_->deactivate(session); });
  if (stopped)
    set_session_state(session, KIND_INSTALLED, IMAGE_INSTALLED);
  else
    report_service_failure(IDS_UNABLE_TO_DEACTIVATE);
}

// ---------------------------------------------------------------------------------------
// View commands and the context menu

void TzubWindow::CmConfigurationPane() { SetSplitRatio(1.0); }
void TzubWindow::CmSessionsPane() { SetSplitRatio(0.0); }
void TzubWindow::CmBothPanes() { SetSplitRatio(0.5); }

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
    action->setEnabled(entry.id != 0 && command_enabled(entry.id, state));
    if (const char* hint = load_string(entry.id); entry.id != 0 && *hint)
      action->setStatusTip(hint);
    const int id = entry.id;
    connect(action, &QAction::triggered, this, [this, id] { run_command(id); });
  }
  if (auto* frame = qobject_cast<THelpFrame*>(window())) frame->track_menu_help(menu);
  return menu;
}

void TzubWindow::EvContextMenu(const QPoint& position) {
  if (!doc_.is_open() || busy_) return;
  QTreeWidgetItem* item = tree_->itemAt(position);
  tree_->setCurrentItem(item);
  if (item == nullptr) tree_->clearSelection();
  std::string text;
  QMenu* menu = build_context_menu(GetSelectedItem(text));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(tree_->viewport()->mapToGlobal(position));
}

}  // namespace zub
