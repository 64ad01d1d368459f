// The manager's main window: the configuration tree above, the sessions pane below, split by
// a bar the user drags. It owns the open configuration (every edit runs through its request
// record of the command layer) and the session monitor through which it learns the state of
// each session's service. Every command of the Object and File menus is carried out here.
#pragma once

#include <QTreeWidget>

#include <map>
#include <memory>
#include <string>

#include "manager/config_document.h"
#include "manager/config_tree.h"
#include "manager/downend.h"
#include "manager/mgr_commands.h"
#include "manager/tvertsplitterwnd.h"

class QMenu;
class QTimer;

namespace zub {

class TzubWindow : public TVertSplitterWnd {
  Q_OBJECT

 public:
  // Item data roles of the tree: the kind, and a partner's stored entry.
  static constexpr int kind_role = Qt::UserRole;
  static constexpr int entry_role = Qt::UserRole + 1;

  // Without `services` the window watches this computer's services.
  explicit TzubWindow(QWidget* parent = nullptr, std::unique_ptr<downend> services = nullptr);
  ~TzubWindow() override;

  // Rebuilds the whole tree from the open configuration and the service states.
  void BuildTree();
  // Applies the stored split ratio (once, at start).
  void RestoreLayout();
  // Opens a configuration file, asking for its password until it opens or the user cancels.
  void OpenConfigFile(const std::string& path);
  // The unsaved-changes check: false when the user keeps the window open.
  bool CanClose();
  // Stores the split ratio and the column widths and stops the monitor; before the frame goes.
  void CleanupWindow();
  // Sets the frame's caption for the open file and the computer.
  void UpdateTitle();

  // Runs a command of this window; false for a command it does not handle.
  bool run_command(int id);
  bool handles(int id) const;

  // The kind and text of the selected tree item (KIND_NONE and empty for none).
  int GetSelectedItem(std::string& text) const;
  selection_state selection() const;

  // The tree's context menu for an item of this kind, its items enabled by their commands.
  QMenu* build_context_menu(int kind);

  config_document& document() { return doc_; }
  downend& services() { return *services_; }
  QTreeWidget* tree() const { return tree_; }
  QTreeWidget* sessions_pane() const { return pane_; }

 signals:
  // The selection, the open file or its changed state moved: enabling may differ.
  void commands_changed();
  void caption_changed(const QString& caption);

 private:
  // Commands.
  void CmFileNew();
  void CmFileOpen();
  void CmFileSave();
  void CmFileSaveAs();
  void CmFileClose();
  void CmChangePassword();
  void CmNewKey();
  void CmNewSession();
  void CmNewCertificate();
  void CmNewCACertificate();
  void CmAddPartner();
  void CmCertificateRequest();
  void CmViewObject();
  void CmEditObject();
  void CmDeleteObject();
  void CmConfigurationPane();
  void CmSessionsPane();
  void CmBothPanes();
  void CmSwitchPane();
  void EditSession(const std::string& name);
  void EditPartner();
  // Stores a partner of the session in the configuration and the tree, in place of the entry
  // with `replaced_pattern` (the same pattern when a partner is added).
  void store_partner(const std::string& session, const partner_fields& fields,
                     const std::string& replaced_pattern);
  void import_certificate(bool ca);
  void EvContextMenu(const QPoint& position);

  // Tree maintenance.
  QTreeWidgetItem* find_child(QTreeWidgetItem* parent, const std::string& text) const;
  QTreeWidgetItem* find_folder(const std::string& text) const;
  QTreeWidgetItem* add_node(QTreeWidgetItem* parent, const tree_node& node);
  bool RemoveTreeObject(const std::string& folder, const std::string& name);
  bool RemoveTreePartner(const std::string& session, const std::string& pattern);
  // Appends the node to the folder and expands it; false when the folder is not there.
  bool append_to_folder(const std::string& folder, const tree_node& node);
  // Appends the partner to the session and expands it; false when it is not there.
  bool append_partner(const std::string& session, const std::string& entry);
  void refresh_services();

  // Dialog helpers.
  void show_error_list(int caption);
  // A file chosen in the file dialog; empty when cancelled.
  std::string ask_file(bool save, const char* filter, const char* suffix);
  bool save_with_path(bool fresh_seed);

  config_document doc_;
  std::unique_ptr<downend> services_;
  QTreeWidget* tree_;
  QTreeWidget* pane_;
  QTimer* poll_timer_;
  bool busy_ = false;  // a key is being generated: the document belongs to the worker
  std::map<int, void (TzubWindow::*)()> handlers_;
};

}  // namespace zub
