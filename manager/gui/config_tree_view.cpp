/*
 * Shows a tree of tree_node values in a Qt tree widget and keeps it in step with later changes.
 * Each item carries its kind, and where there is one its entry, as item data, so the widget itself
 * is the only record and lookups walk its items. Objects are found by label below a folder under
 * the single root, partners by the pattern within their entry. Lookups pass null along when a
 * level is missing, so edits on an empty tree report false or do nothing.
 */
#include "manager/gui/config_tree_view.h"

#include "manager/core/partner_line.h"
#include "manager/core/tree_kinds.h"
#include "manager/gui/mgr_icons.h"

namespace zub {

config_tree_view::config_tree_view(QTreeWidget* tree) : tree_(tree) {
  tree_->setObjectName("id101");
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(true);
  tree_->setFrameShape(QFrame::NoFrame);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  tree_->setIconSize(QSize(20, 16));
}

int config_tree_view::kind_of(const QTreeWidgetItem* item) {
  return item ? item->data(0, kind_role).toInt() : KIND_NONE;
}

std::string config_tree_view::text_of(const QTreeWidgetItem* item) {
  return item ? item->text(0).toStdString() : std::string();
}

std::string config_tree_view::entry_of(const QTreeWidgetItem* item) {
  return item ? item->data(0, entry_role).toString().toStdString() : std::string();
}

// Attaches the item before it adds the children, which recurse with this item as parent. The
// widget owns the items from then on; the returned pointer lets the caller expand or select the
// new one.
QTreeWidgetItem* config_tree_view::add_node(QTreeWidgetItem* parent, const tree_node& node) {
  auto* item = new QTreeWidgetItem;
  item->setText(0, QString::fromStdString(node.text));
  item->setIcon(0, tree_icon(node.image));
  item->setData(0, kind_role, node.kind);
  // Without an entry the role stays unset, and entry_of then reads it as an empty string.
  if (!node.entry.empty()) item->setData(0, entry_role, QString::fromStdString(node.entry));
  if (parent)
    parent->addChild(item);
  else
    tree_->addTopLevelItem(item);
  for (const tree_node& child : node.children) add_node(item, child);
  return item;
}

void config_tree_view::show(const std::optional<tree_node>& root) {
  // Clearing deletes the items, so item pointers obtained before this call must not be used
  // afterwards.
  tree_->clear();
  if (!root) return;
  QTreeWidgetItem* top = add_node(nullptr, *root);
  // Expansion comes after the insertion because Qt ignores it for an item that is not in a tree
  // yet.
  top->setExpanded(true);
  if (top->childCount() > 0) top->child(0)->setExpanded(true);
}

int config_tree_view::selected(std::string& text) const {
  const QTreeWidgetItem* item = tree_->currentItem();
  // Qt keeps the current item apart from the selection, so an item can be current without being
  // selected; that counts as no selection here.
  if (item == nullptr || !item->isSelected()) {
    text.clear();
    return KIND_NONE;
  }
  text = text_of(item);
  return kind_of(item);
}

// Looks at direct children only and returns the first whose label matches exactly. A null parent
// gives null, which lets find_folder and session_item chain calls without checks.
QTreeWidgetItem* config_tree_view::find_child(QTreeWidgetItem* parent,
                                              const std::string& text) const {
  if (parent == nullptr) return nullptr;
  const QString wanted = QString::fromStdString(text);
  for (int i = 0; i < parent->childCount(); ++i) {
    if (parent->child(i)->text(0) == wanted) return parent->child(i);
  }
  return nullptr;
}

QTreeWidgetItem* config_tree_view::find_folder(const std::string& text) const {
  return find_child(tree_->topLevelItem(0), text);
}

QTreeWidgetItem* config_tree_view::session_item(const std::string& session) const {
  return find_child(find_folder(folder_sessions), session);
}

bool config_tree_view::remove_object(const std::string& folder, const std::string& name) {
  QTreeWidgetItem* item = find_child(find_folder(folder), name);
  // Deleting an item also takes it out of the tree along with its children, so a session's
  // partners go with it. Deleting null does nothing.
  delete item;
  return item != nullptr;
}

bool config_tree_view::remove_partner(const std::string& session, const std::string& pattern) {
  QTreeWidgetItem* parent = session_item(session);
  if (parent == nullptr) return false;
  for (int i = 0; i < parent->childCount(); ++i) {
    // The pattern is taken from the stored entry and not from the label, so the way a partner is
    // displayed does not affect the match.
    if (partner_pattern(entry_of(parent->child(i))) == pattern) {
      delete parent->child(i);
      return true;
    }
  }
  return false;
}

bool config_tree_view::append_under(QTreeWidgetItem* parent, const tree_node& node) {
  if (parent == nullptr) return false;
  // The new item becomes the current one, and its parent is expanded so that it can be seen.
  tree_->setCurrentItem(add_node(parent, node));
  parent->setExpanded(true);
  return true;
}

bool config_tree_view::append_to_folder(const std::string& folder, const tree_node& node) {
  return append_under(find_folder(folder), node);
}

bool config_tree_view::append_partner(const std::string& session, const std::string& entry) {
  return append_under(session_item(session), partner_node(entry));
}

// Changes the existing item instead of replacing it, so its partners, expansion and selection
// stay. Kind and image are set together because commands go by the kind while the user sees the
// image.
void config_tree_view::set_session_state(const std::string& session, int kind, int image) {
  QTreeWidgetItem* item = session_item(session);
  if (item == nullptr) return;
  item->setData(0, kind_role, kind);
  item->setIcon(0, tree_icon(image));
}

}  // namespace zub
