// The File commands of the main window and what they share: opening a configuration with
// its password (or making a new one), saving under its path or another, and the questions
// about unsaved changes and about a file that changed on disk since it was read.
#include "manager/gui/tzubwindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <filesystem>

#include "manager/core/mgr_strings.h"
#include "manager/core/window_texts.h"
#include "manager/core/window_utils.h"
#include "manager/gui/password.h"
#include "manager/gui/password2.h"

namespace zub {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

const char* const configuration_filter = "ZUB configuration files (*.zub)";

}  // namespace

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
  // The open file goes only for a new one: Cancel at the password keeps it.
  password2 dialog(this);
  if (dialog.exec() != QDialog::Accepted) {
    dialog.wipe();
    return;
  }
  services_->reset();
  doc_.close();
  announced_ = {};
  if (!doc_.create(dialog.GetPassword())) show_error_list(IDS_UNABLE_TO_READ);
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
  const bool changed = dialog.exec() == QDialog::Accepted &&
                       doc_.change_password(dialog.GetPassword());
  if (dialog.result() == QDialog::Accepted && !changed)
    show_error_list(IDS_UNABLE_TO_CHANGE_PASSWORD);
  dialog.wipe();
  if (changed) tell_stale_passwords();
}

void TzubWindow::tell_stale_passwords() {
  // A service that was given the old password stops opening the file with its next save.
  if (doc_.path().empty()) return;
  downend::stale_passwords stale;
  run_off_gui_thread([&] {
    stale = services_->stale_stored_passwords(doc_.sessions(), doc_.path(), doc_.password());
  });
  if (stale.sure.empty() && stale.unsure.empty()) return;
  QMessageBox told(QMessageBox::Information, application_name,
                   q(stale_passwords_text(stale.sure, stale.unsure, services_->computer())),
                   QMessageBox::Ok, this);
  told.setObjectName("storedPasswords");
  told.exec();
}

}  // namespace zub
