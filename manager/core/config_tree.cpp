/*
 * Turns the open configuration and the state of its services into a tree of plain values.
 * Build_config_tree assembles the folders, and the smaller functions make single items in the same
 * form, so one item can be renewed without building the whole tree. Nodes hold copies of their
 * texts and do not follow later edits.
 */
#include "manager/core/config_tree.h"

#include "manager/core/partner_line.h"
#include "secconf/secconf_schema.h"

namespace zub {

// Running is asked first because a running service is normally installed too; the other order
// would show it as merely installed.
tree_node session_node(const std::string& name, const downend& services) {
  if (services.is_running(name)) return {KIND_RUNNING, name, IMAGE_RUNNING, {}, {}};
  if (services.is_installed(name)) return {KIND_INSTALLED, name, IMAGE_INSTALLED, {}, {}};
  return {KIND_SESSION, name, IMAGE_SESSION, {}, {}};
}

tree_node partner_node(const std::string& entry) {
  return {KIND_PARTNER, FormatPartnerLine(entry), IMAGE_PARTNER, entry, {}};
}

tree_node session_with_partners(const config_document& doc, const std::string& name,
                                const downend& services) {
  tree_node session = session_node(name, services);
  for (const std::string& entry : doc.partners(name)) session.children.push_back(partner_node(entry));
  return session;
}

namespace {

// The folder and its items share one image but have different kinds, so code that acts on a node
// must go by its kind.
tree_node object_folder(const config_document& doc, const char* section, const char* text,
                        int image, int folder_kind, int child_kind) {
  tree_node folder{folder_kind, text, image, {}, {}};
  for (const std::string& name : doc.names(section))
    folder.children.push_back({child_kind, name, image, {}, {}});
  return folder;
}

}  // namespace

// The check comes first because the document's lists are also empty when nothing is open. An open
// but empty configuration still gives the root with its four folders.
std::optional<tree_node> build_config_tree(const config_document& doc, const downend& services) {
  if (!doc.is_open()) return std::nullopt;
  tree_node root{KIND_ROOT, "Zubtun", IMAGE_ROOT, {}, {}};
  tree_node sessions{KIND_SESSIONS, folder_sessions, IMAGE_SESSION, {}, {}};
  for (const std::string& name : doc.sessions())
    sessions.children.push_back(session_with_partners(doc, name, services));
  root.children.push_back(std::move(sessions));
  root.children.push_back(
      object_folder(doc, secconf_keys_section, folder_keys, IMAGE_KEY, KIND_KEYS, KIND_KEY));
  root.children.push_back(
      object_folder(doc, secconf_certs_section, folder_certs, IMAGE_CERT, KIND_CERTS, KIND_CERT));
  root.children.push_back(object_folder(doc, secconf_roots_section, folder_roots,
                                        IMAGE_ROOT_CERT, KIND_ROOTS, KIND_ROOT_CERT));
  return root;
}

// The three session kinds differ only in service state and share one folder. Partners, the folders
// themselves and the root give null.
const char* folder_of_kind(int kind) {
  switch (kind) {
    case KIND_SESSION:
    case KIND_RUNNING:
    case KIND_INSTALLED:
      return folder_sessions;
    case KIND_KEY:
      return folder_keys;
    case KIND_CERT:
      return folder_certs;
    case KIND_ROOT_CERT:
      return folder_roots;
    default:
      return nullptr;
  }
}

}  // namespace zub
