// The manager's main window: the configuration tree above, the sessions pane below, split by
// a bar the user drags. It owns the open configuration (every edit runs through its request
// record of the command layer) and the session monitor through which it learns the state of
// each session's service and the live connections of the running ones. Every command of the
// File, Object and Session menus is carried out here, in a source for each menu
// (tzubwindow_files.cpp, tzubwindow_objects.cpp, tzubwindow_services.cpp); the tree's items
// and the pane's rows are config_tree_view's and sessions_pane_view's.
//
// Work on the services (start and stop wait up to ten seconds; every operation on another
// computer is an ssh call of up to ten seconds) runs on a worker thread while the window stays
// responsive and refuses other commands; the monitor's rows arrive as queued calls.
#pragma once

#include <QTreeWidget>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "manager/core/config_document.h"
#include "manager/core/config_tree.h"
#include "manager/core/mgr_commands.h"
#include "manager/gui/config_tree_view.h"
#include "manager/gui/sessions_pane_view.h"
#include "manager/gui/tvertsplitterwnd.h"
#include "manager/monitor/downend.h"
#include "manager/monitor/service_password.h"

class QMenu;
class QTimer;

namespace zub {

class TzubWindow : public TVertSplitterWnd, public monitor_window {
  Q_OBJECT

 public:
  // Item data roles of the tree: the kind, and a partner's stored entry.
  static constexpr int kind_role = config_tree_view::kind_role;
  static constexpr int entry_role = config_tree_view::entry_role;

  // The period of the sessions pane's poll.
  static constexpr int poll_period_ms = 10000;
  // How often a start looks for its service's password request: soon enough that the
  // question comes while the start still waits.
  static constexpr int password_watch_ms = 250;
  // How long a service still starting after the start's wait is watched for a password
  // request before the window shows it as the back end counts it.
  static constexpr std::chrono::seconds start_follow_limit{10};

  // Without `services` the window watches this computer's services.
  explicit TzubWindow(QWidget* parent = nullptr, std::unique_ptr<downend> services = nullptr);
  ~TzubWindow() override;

  // Rebuilds the whole tree from the open configuration and the service states.
  void BuildTree();
  // Applies the stored split ratio (once, at start) unless it hides a pane.
  void RestoreLayout();
  // Opens a configuration file, asking for its password until it opens or the user cancels.
  // A path that names no file is made a new file only when the user says so, with a new
  // password typed twice.
  void OpenConfigFile(const std::string& path);
  // The unsaved-changes check: false when the user keeps the window open.
  bool CanClose();
  // Stores the split ratio and the column widths and stops the monitor; before the frame goes.
  void CleanupWindow();
  // Sets the frame's caption for the open file and the computer.
  void UpdateTitle();
  // Tells, once per change, that the open file changed on disk since it was read, and offers
  // to read it again; called when the frame gets the focus back.
  void CheckDiskVersion();

  // Runs a command of this window; false for a command it does not handle.
  bool run_command(int id);
  bool handles(int id) const;

  // The kind and text of the selected tree item (KIND_NONE and empty for none).
  int GetSelectedItem(std::string& text) const;
  selection_state selection() const;

  // The tree's context menu for an item of this kind, its items enabled by their commands.
  QMenu* build_context_menu(int kind);

  // The session monitor's side of the window: rows from the reader thread are taken to the GUI
  // thread, where they fill the sessions pane; the error list of a failed installation.
  void post_rows(status_rows rows) override;
  void show_rows(const status_rows& rows) override;
  void show_error_list(int caption, BIO* messages) override;

  config_document& document() { return doc_; }
  downend& services() { return *services_; }
  QTreeWidget* tree() const { return tree_; }
  QTreeWidget* sessions_pane() const { return pane_; }

 signals:
  // The selection, the open file or its changed state moved: enabling may differ.
  void commands_changed();
  void caption_changed(const QString& caption);

 private:
  // File commands and what they share (tzubwindow_files.cpp).
  void CmFileNew();
  bool create_config_file(const std::string& path);
  void CmFileOpen();
  void CmFileSave();
  void CmFileSaveAs();
  void CmFileClose();
  void CmChangePassword();
  // Names the services of the open file's sessions whose stored password its new password
  // leaves behind.
  void tell_stale_passwords();
  // Saves under the file's path (asking for one for a new file); a file changed on disk is
  // asked about. True when the window shows what the disk holds afterwards.
  bool save_with_path(bool fresh_seed);
  // Reload, overwrite or neither, for a save that found the file changed on disk.
  bool resolve_disk_change(bool fresh_seed);
  // Reads the open file again, dropping the window's changes.
  bool reload_document();

  // Object commands (tzubwindow_objects.cpp).
  void CmNewKey();
  void CmNewSession();
  void CmNewCertificate();
  void CmNewCACertificate();
  void CmAddPartner();
  void CmCertificateRequest();
  void CmViewObject();
  void CmEditObject();
  void CmDeleteObject();
  void EditSession(const std::string& name);
  // Whether the session dialog may store the session under `name` (it was `stored_name`, empty
  // for a new one): a stored session it would replace is asked about, No by default; a
  // session whose service is installed keeps its name.
  bool confirm_session_name(const std::string& stored_name, const std::string& name,
                            QWidget* over);
  void EditPartner();
  // Stores a partner of the session in the configuration and the tree, in place of the entry
  // with `replaced_pattern` (the same pattern when a partner is added).
  void store_partner(const std::string& session, const partner_fields& fields,
                     const std::string& replaced_pattern);
  void import_certificate(bool ca);

  // Session commands (tzubwindow_services.cpp).
  void CmOpenRemote();
  void CmOpenLocal();
  void CmInstallService();
  void CmRemoveService();
  void CmActivate();
  void CmDeactivate();
  void ActivateSession(const std::string& session);
  // The password requests of one start: those the user was asked about, and whether the user
  // cancelled the start.
  struct start_answers {
    std::set<std::string> asked;
    bool cancelled = false;
  };
  // Asks the user for the password a starting service of the session waits for (one not asked
  // about yet, or one it asks again after a password it did not accept, which is said) and
  // answers the service on its computer. Nothing when no request waits.
  void answer_password_request(const std::string& session, start_answers& answers);
  // After the start's wait: answers the service's password requests while it is still
  // starting, until it runs or stops, or it has been starting for start_follow_limit without
  // asking. The service's state then.
  int follow_start(const std::string& session, start_answers& answers);
  // Makes `computer` the one whose services are shown, then as after every change of computer:
  // the tree follows its service states, the pane its connections, the title its name.
  void open_computer(const std::string& computer);
  // A failed Session command: its message with caption "Error", and why the service layers
  // say it failed.
  void report_service_failure(int message);

  // View commands and the context menu.
  void CmConfigurationPane();
  void CmSessionsPane();
  void CmBothPanes();
  void CmSwitchPane();
  void EvContextMenu(const QPoint& position);

  // The service back end follows the open configuration's sessions.
  void refresh_services();
  // Runs `work` on a worker thread while the GUI thread goes on serving the window; other
  // commands are refused until it is done.
  void run_off_gui_thread(const std::function<void()>& work);

  // Dialog helpers.
  // A question with Yes and No over `over`, No the default; true for Yes.
  bool ask_no_default(const char* name, const std::string& question, QWidget* over);
  void show_error_list(int caption);
  // The error list with `text` for its lines.
  void show_error_text(int caption, const std::string& text);
  // A file chosen in the file dialog; empty when cancelled.
  std::string ask_file(bool save, const char* filter, const char* suffix);

  config_document doc_;
  std::unique_ptr<downend> services_;
  QTreeWidget* tree_;
  QTreeWidget* pane_;
  config_tree_view tree_view_;
  sessions_pane_view pane_view_;
  QTimer* poll_timer_;
  bool busy_ = false;  // a key is being generated: the document belongs to the worker
  disk_version announced_;  // the change on disk the user was last told about
  std::map<int, void (TzubWindow::*)()> handlers_;
};

}  // namespace zub
