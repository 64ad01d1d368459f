// The configuration tree of the main window: the items built from the open configuration's
// tree (core/config_tree.h) and the edits that keep it in step with the configuration
// without rebuilding it, so that the selection and the expanded folders stay. Each item
// carries its kind and, for a partner, its stored entry; folders and sessions are found by
// their text.
#pragma once

#include <QTreeWidget>

#include <optional>
#include <string>

#include "manager/core/config_tree.h"

namespace zub {

class config_tree_view {
 public:
  // Item data roles: the kind, and a partner's stored entry.
  static constexpr int kind_role = Qt::UserRole;
  static constexpr int entry_role = Qt::UserRole + 1;

  // Sets up `tree` (owned by its widget parent) as the configuration tree.
  explicit config_tree_view(QTreeWidget* tree);

  // An item's kind (KIND_NONE for none), text and stored entry.
  static int kind_of(const QTreeWidgetItem* item);
  static std::string text_of(const QTreeWidgetItem* item);
  static std::string entry_of(const QTreeWidgetItem* item);

  // The tree shows `root` (nothing when there is none), the root and its first folder open.
  void show(const std::optional<tree_node>& root);

  // The kind and text of the selected item (KIND_NONE and empty for none).
  int selected(std::string& text) const;

  // The child of `parent` with the text, a folder under the root, a session's item; or null.
  QTreeWidgetItem* find_child(QTreeWidgetItem* parent, const std::string& text) const;
  QTreeWidgetItem* find_folder(const std::string& text) const;
  QTreeWidgetItem* session_item(const std::string& session) const;

  // Removes the object of the folder, or the session's partner with the pattern; false when
  // it is not there.
  bool remove_object(const std::string& folder, const std::string& name);
  bool remove_partner(const std::string& session, const std::string& pattern);
  // Appends the node to the folder, or the partner to the session, selects it and opens its
  // parent; false when the parent is not there.
  bool append_to_folder(const std::string& folder, const tree_node& node);
  bool append_partner(const std::string& session, const std::string& entry);

  // Gives a session's item the kind and image of its service's state.
  void set_session_state(const std::string& session, int kind, int image);

 private:
  QTreeWidgetItem* add_node(QTreeWidgetItem* parent, const tree_node& node);
  bool append_under(QTreeWidgetItem* parent, const tree_node& node);

  QTreeWidget* tree_;
};

}  // namespace zub
