// What the configuration tree shows for an open configuration: the root "Zubtun" with the
// folders "Sessions" (each session with its partners below it), "Keys", "Certificates" and
// "CA Certificates", in that order, each folder's items in the store's order. A session's
// kind and image follow the state of its service on the computer the manager looks at.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "manager/core/config_document.h"
#include "manager/core/tree_kinds.h"
#include "manager/monitor/downend.h"

namespace zub {

struct tree_node {
  int kind = KIND_NONE;
  std::string text;
  int image = 0;
  std::string entry;  // a partner's stored entry (the tree text is only its display)
  std::vector<tree_node> children;
};

// Folder texts.
inline constexpr const char folder_sessions[] = "Sessions";
inline constexpr const char folder_keys[] = "Keys";
inline constexpr const char folder_certs[] = "Certificates";
inline constexpr const char folder_roots[] = "CA Certificates";

// The kind and image of a session item: running, else installed, else neither.
tree_node session_node(const std::string& name, const downend& services);

// A partner item for a stored entry.
tree_node partner_node(const std::string& entry);

// The session item with its partners.
tree_node session_with_partners(const config_document& doc, const std::string& name,
                                const downend& services);

// The whole tree, or none when no configuration is open.
std::optional<tree_node> build_config_tree(const config_document& doc, const downend& services);

// The folder (by text) that holds items of this object kind, or null.
const char* folder_of_kind(int kind);

}  // namespace zub
