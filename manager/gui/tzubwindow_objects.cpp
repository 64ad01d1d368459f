// The Object commands of the main window: new keys, certificates, sessions and partners,
// their requests, views, edits and deletes, each carried out through the open configuration
// and then shown in the tree without rebuilding it.
#include "manager/gui/tzubwindow.h"

#include <QEventLoop>

#include <algorithm>

#include "manager/core/mgr_strings.h"
#include "manager/core/partner_line.h"
#include "manager/core/session_xfer.h"
#include "manager/core/window_texts.h"
#include "manager/gui/keygen_job.h"
#include "manager/gui/newcert.h"
#include "manager/gui/tkeybox.h"
#include "manager/gui/tnewkey.h"
#include "manager/gui/tnewpartner.h"
#include "manager/gui/tnewreq.h"
#include "manager/gui/tnewsession.h"
#include "manager/gui/toview.h"
#include "manager/gui/zubdialog.h"

namespace zub {

namespace {

// The command layer reads PEM and DER, under whichever suffix the CA gave them.
const char* const certificate_filter =
    "Certificate files (*.pem *.crt *.cer *.der);;All files (*)";

}  // namespace

// The generation runs in a keygen_job while a nested event loop keeps the progress box painting
// and its cancel button working. The method goes on only after the job's finished signal. Name and
// size are copied into the job's function, so it does not depend on the dialog.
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
  // The result is stored before the loop is told to quit, because the code after wait.exec() reads
  // ok to choose between showing the key and reporting a failure.
  connect(&job, &keygen_job::finished, &wait, [&](bool result) {
    ok = result;
    wait.quit();
  });
  // While busy_ is set, CanClose refuses and CheckDiskVersion returns at once. Without it, the
  // nested loop could let the user close or reload the document that generate_key is still working
  // on.
  busy_ = true;
  emit commands_changed();
  box.show();
  job.start();
  wait.exec();
  busy_ = false;
  box.hide();

  if (ok) {
    // Removing first keeps one entry when the new key takes the name of an existing one. For a new
    // name there is nothing to remove, so the result is ignored; only a failed append calls for a
    // full rebuild.
    tree_view_.remove_object(folder_keys, name);
    if (!tree_view_.append_to_folder(folder_keys, {KIND_KEY, name, IMAGE_KEY, {}, {}})) BuildTree();
    return;
  }
  if (job.cancelled())
    doc_.take_error_text();  // a stop the user asked for is no error to show
  else
    show_error_list(IDS_UNABLE_TO_GENERATE_KEY);
  BuildTree();
}

// The flag picks the section, object type, tree kind and folder, and these must stay in step. With
// ca true they are secconf_roots_section, object_type::root, KIND_ROOT_CERT and folder_roots; a
// mix would store the certificate in one place and show it in another.
void TzubWindow::import_certificate(bool ca) {
  const std::string file = ask_file(false, certificate_filter, "pem");
  if (file.empty()) return;
  newcert dialog(this, ca);
  const object_type type = ca ? object_type::root : object_type::cert;
  const int kind = ca ? KIND_ROOT_CERT : KIND_CERT;
  // The callback returns true to accept a name. It reads the stored names anew on each call, lets
  // an unused name through without a question, and for a used one asks over the dialog, naming the
  // sessions that would get the replacement.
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
  tree_view_.remove_object(folder, name);
  if (!tree_view_.append_to_folder(folder, node)) BuildTree();
}

void TzubWindow::CmNewCertificate() { import_certificate(false); }

void TzubWindow::CmNewCACertificate() { import_certificate(true); }

void TzubWindow::CmNewSession() { EditSession({}); }

// Returns true when the typed name may be used. The unchanged name must pass first: editing "mail"
// and keeping "mail" would otherwise be refused for an installed service or raise the replace
// question against itself. An empty stored_name means a new session, which has no service to lose.
bool TzubWindow::confirm_session_name(const std::string& stored_name, const std::string& name,
                                      QWidget* over) {
  if (name == stored_name) return true;
  // The service finds its session by the name it was installed under.
  if (!stored_name.empty() &&
      (services_->is_installed(stored_name) || services_->is_running(stored_name))) {
    show_error_message(over, IDS_RENAME_INSTALLED);
    return false;
  }
  const std::vector<std::string> stored = doc_.sessions();
  if (std::find(stored.begin(), stored.end(), name) == stored.end()) return true;
  return ask_no_default("replaceQuestion", replace_question(KIND_SESSION, name, {}), over);
}

// An empty name starts a new session, with a null record as the source of the fields. The dialog
// works on xfer, which is read again after it is accepted, so xfer.name is then the name the user
// settled on.
void TzubWindow::EditSession(const std::string& name) {
  const session_record_ptr stored = name.empty() ? nullptr : doc_.session(name);
  TnewsessionXfer xfer = session_xfer_from(stored.get(), doc_.names(secconf_keys_section),
                                           doc_.names(secconf_certs_section),
                                           doc_.names(secconf_roots_section));
  Tnewsession dialog(this, xfer, HELP_SESSION);
  dialog.confirm_name_with(
      [&](const std::string& typed) { return confirm_session_name(name, typed, &dialog); });
  if (dialog.exec() != QDialog::Accepted) return;
  // A new name moves the session with its partners; the old name goes.
  const bool renamed = !name.empty() && xfer.name != name;
  const stored_session record(xfer);
  const bool ok = renamed ? doc_.rename_session(name, record.record())
                          : doc_.store_session(record.record());
  // Done before either outcome is shown, since both BuildTree and session_with_partners draw on
  // the service states.
  refresh_services();
  if (!ok) {
    show_error_list(IDS_UNABLE_TO_STORE_SESSION);
    BuildTree();
    return;
  }
  // A rename touches two names, the old one that goes and the new one that may have replaced
  // another session, so the tree is rebuilt instead of patched.
  if (renamed) {
    BuildTree();
    return;
  }
  // Removing the session's item takes its partners with it, so the new node is built with partners
  // included.
  tree_view_.remove_object(folder_sessions, xfer.name);
  const tree_node node = session_with_partners(doc_, xfer.name, *services_);
  if (!tree_view_.append_to_folder(folder_sessions, node)) BuildTree();
}

void TzubWindow::CmAddPartner() {
  std::string session;
  const int kind = GetSelectedItem(session);
  // A session shown as KIND_RUNNING takes no new partner; the command does nothing for it.
  if (kind != KIND_SESSION && kind != KIND_INSTALLED) return;
  partner_fields fields;
  Tnewpartner dialog(this, fields);
  // Passing the new pattern as the replaced one tells store_partner that there is no old entry to
  // delete.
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
  // Editing pattern A into B stores B above and deletes A here. If that delete fails, the
  // configuration holds both, and the rebuild shows both.
  if (fields.pattern != replaced_pattern &&
      !doc_.remove(object_type::partner, session, replaced_pattern)) {
    show_error_list(IDS_UNABLE_TO_DELETE);
    BuildTree();
    return;
  }
  // Both patterns are cleared because B may have been in the tree already, with put_partner having
  // replaced its entry. When the pattern did not change, the first call does the work and the
  // second finds nothing.
  tree_view_.remove_partner(session, replaced_pattern);
  tree_view_.remove_partner(session, fields.pattern);
  if (!tree_view_.append_partner(session, partner_entry_text(fields))) BuildTree();
}

// The session comes from the parent item and the fields from the entry text held by the selected
// item, so the tree must match the configuration for the edit to reach the right entry.
void TzubWindow::EditPartner() {
  QTreeWidgetItem* item = tree_->currentItem();
  QTreeWidgetItem* parent = item ? item->parent() : nullptr;
  const int parent_kind = config_tree_view::kind_of(parent);
  if (config_tree_view::kind_of(item) != KIND_PARTNER ||
      (parent_kind != KIND_SESSION && parent_kind != KIND_INSTALLED))
    return;
  const std::string session = config_tree_view::text_of(parent);
  partner_fields fields = split_partner_entry(config_tree_view::entry_of(item));
  // Kept before the dialog can change fields, as store_partner needs it to find the entry being
  // replaced.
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
  // Cancelling here or at the subject dialog ends the command before anything is written.
  if (file.empty()) return;
  if (!doc_.request(key, dialog.subject(), file)) show_error_list(IDS_UNABLE_TO_WRITE);
}

void TzubWindow::CmViewObject() {
  std::string name;
  const int kind = GetSelectedItem(name);
  const object_type type = object_type_of_kind(kind);
  std::string report;
  // The tests run left to right, so doc_.view is not called for a key, a partner or a selection
  // without an object type. Those cases and a failed view end in the same message.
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
  const int kind = config_tree_view::kind_of(item);
  const object_type type = object_type_of_kind(kind);
  if (type == object_type::none) return;
  const bool partner = kind == KIND_PARTNER;
  // A partner is known by its pattern, which is taken out of the entry text; other objects go by
  // the text of their item.
  const std::string name = partner ? partner_pattern(config_tree_view::entry_of(item))
                                   : config_tree_view::text_of(item);
  // Sessions that use a key or certificate stop working without it: the question names them.
  std::string question = delete_question(kind, name);
  if (const std::string note = users_note(kind, name, doc_.sessions_using(type, name));
      !note.empty())
    question += "\n\n" + note;
  if (!ask_no_default("deleteQuestion", question, this)) return;

  // A pattern identifies a partner only within its session, so the parent's name goes along in the
  // removal from both the configuration and the tree.
  const std::string session = partner ? config_tree_view::text_of(item->parent()) : std::string();
  const bool ok = partner ? doc_.remove(type, session, name) : doc_.remove(type, name);
  // Stays false unless the configuration accepted the delete, so a refused delete does not take
  // the item out of the tree. The last line then rebuilds for a refusal as well as for an item the
  // tree could not find.
  bool removed = false;
  if (ok) {
    removed = partner ? tree_view_.remove_partner(session, name)
                      : tree_view_.remove_object(folder_of_kind(kind), name);
  }
  refresh_services();
  if (!ok) show_error_list(IDS_UNABLE_TO_DELETE);
  if (!ok || !removed) BuildTree();
}

}  // namespace zub
