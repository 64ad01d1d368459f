/*
 * Holds the commands, menus, tool bar, keys and context menus as constant tables joined by command
 * id. Menu entries carry only an id, so their text and enabling rule are found through
 * `find_command` in the command table. `command_enabled` decides from that rule and the caller's
 * `selection_state`, so no enabled flag is kept anywhere. The tables that are returned by
 * reference are function-local statics, built at the first call and never changed afterwards. A
 * new command needs a row in the command table before any menu can enable it.
 */
#include "manager/core/mgr_commands.h"

#include <algorithm>

#include "manager/core/tree_kinds.h"

namespace zub {

namespace {

using when = enable_rule::when;

enable_rule always() { return {when::always, {}}; }
enable_rule never() { return {when::never, {}}; }
enable_rule open() { return {when::open, {}}; }
// The kinds listed here count only while a configuration is open; `command_enabled` tests both.
enable_rule open_kind(std::vector<int> kinds) { return {when::open_and_kind, std::move(kinds)}; }

}  // namespace

// The shortcut column is display text and binds no key: "Alt+F4" and "Del" stand here but have no
// entry in `accelerators`. Commands run by key alone have empty texts, yet still need a row, since
// an id without one counts as disabled.
const std::vector<command_info>& command_table() {
  static const std::vector<command_info> table = {
      // File
      {CM_FILENEW, "&New", "", always()},
      {CM_FILEOPEN, "&Open...", "", always()},
      {CM_FILESAVE, "&Save", "", {when::open_and_modified, {}}},
      {CM_FILESAVEAS, "Save &As...", "", open()},
      {CM_FILECLOSE, "&Close", "", open()},
      {CM_CHANGEPASSWORD, "Change &password...", "", open()},
      {CM_EXIT, "E&xit", "Alt+F4", always()},
      // Edit: kept for the look of the menu; nothing in the manager edits text in place.
      {CM_EDITUNDO, "&Undo", "Alt+BkSp", never()},
      {CM_EDITCUT, "Cu&t", "Shift+Del", never()},
      {CM_EDITCOPY, "&Copy", "Ctrl+Ins", never()},
      {CM_EDITPASTE, "&Paste", "Shift+Ins", never()},
      {CM_EDITCLEAR, "Clear &All", "Ctrl+Del", never()},
      {CM_EDITDELETE, "&Delete", "Del", never()},
      // View
      {CM_TOOLBAR, "&Toolbar", "", always()},
      {CM_STATUSBAR, "&Statusbar", "", always()},
      {CM_CONFIGPANE, "&Configuration", "", always()},
      {CM_SESSIONSPANE, "&Sessions", "", always()},
      {CM_BOTHPANES, "&Both", "", always()},
      // Object
      {CM_NEWKEY, "&Key...", "", open()},
      {CM_NEWSESSION, "&Session...", "", open()},
      {CM_ADDPARTNER, "&Partner...", "", open_kind({KIND_SESSION, KIND_INSTALLED})},
      {CM_NEWCERT, "&Certificate...", "", open()},
      {CM_CERTREQUEST, "Certificate re&quest...", "", open_kind({KIND_KEY})},
      {CM_NEWCACERT, "C&A certificate...", "", open()},
      {CM_VIEW, "&View...", "",
       open_kind({KIND_SESSION, KIND_RUNNING, KIND_CERT, KIND_ROOT_CERT, KIND_INSTALLED})},
      {CM_EDIT, "&Edit...", "", open_kind({KIND_SESSION, KIND_PARTNER, KIND_INSTALLED})},
      {CM_DELETE, "&Delete...", "",
       open_kind({KIND_SESSION, KIND_KEY, KIND_CERT, KIND_ROOT_CERT, KIND_PARTNER})},
      // Session
      {CM_OPENREMOTE, "&Open remote computer...", "", always()},
      {CM_OPENLOCAL, "Open &local computer", "", always()},
      {CM_INSTALL, "&Install service...", "", open_kind({KIND_SESSION})},
      {CM_REMOVE, "&Remove service...", "", open_kind({KIND_INSTALLED})},
      {CM_ACTIVATE, "&Activate", "", open_kind({KIND_INSTALLED})},
      {CM_DEACTIVATE, "&Deactivate", "", open_kind({KIND_RUNNING})},
      // Tools
      {CM_SSLPROXY, "&SSL proxy...", "", never()},
      // Help
      {CM_HELPCONTENTS, "&Contents", "", always()},
      {CM_HELPUSING, "&Using help", "", always()},
      {CM_ABOUT, "&About...", "", always()},
      // Keys only
      {CM_HELPF1, "", "", always()},
      {CM_SWITCHPANE, "", "", always()},
      {CM_SWITCHPANEBACK, "", "", always()},
  };
  return table;
}

// Searches linearly, so the first of two rows with the same id would win. The pointer leads into
// the static table and stays valid as long as the table does; callers need not free or copy it.
const command_info* find_command(int id) {
  const auto& table = command_table();
  auto it = std::find_if(table.begin(), table.end(),
                         [id](const command_info& c) { return c.id == id; });
  return it == table.end() ? nullptr : &*it;
}

bool command_enabled(int id, const selection_state& state) {
  const command_info* command = find_command(id);
  // This also covers id 0, which the "(Empty)" context item carries: no row has it, so the item is
  // disabled without a rule of its own.
  if (command == nullptr) return false;
  const enable_rule& rule = command->rule;
  switch (rule.condition) {
    case when::always:
      return true;
    case when::never:
      return false;
    case when::open:
      return state.open;
    case when::open_and_modified:
      return state.open && state.modified;
    case when::open_and_kind:
      // For example, CM_INSTALL lists only KIND_SESSION: with a configuration open it is enabled
      // on that kind and refused on KIND_INSTALLED. An empty list would match nothing.
      return state.open &&
             std::find(rule.kinds.begin(), rule.kinds.end(), state.kind) != rule.kinds.end();
  }
  // Reached only if the condition holds none of the enumerators; such a command stays disabled.
  return false;
}

namespace {

// The text stays empty because a command's wording lives in `command_table`; only popups bring a
// title of their own.
menu_item cmd(int id) { return {menu_item::type::command, id, {}, {}}; }
menu_item separator() { return {menu_item::type::separator, 0, {}, {}}; }
menu_item popup(std::string text, std::vector<menu_item> items) {
  return {menu_item::type::popup, 0, std::move(text), std::move(items)};
}

}  // namespace

// Order and grouping here are what the user sees. Each id used must have a row in `command_table`,
// or the item has neither text nor a rule that could enable it.
const std::vector<menu_spec>& menu_bar() {
  static const std::vector<menu_spec> menus = {
      {"&File",
       {cmd(CM_FILENEW), cmd(CM_FILEOPEN), separator(), cmd(CM_FILESAVE), cmd(CM_FILESAVEAS),
        cmd(CM_FILECLOSE), separator(), cmd(CM_CHANGEPASSWORD), separator(), cmd(CM_EXIT)}},
      {"&Edit",
       {cmd(CM_EDITUNDO), separator(), cmd(CM_EDITCUT), cmd(CM_EDITCOPY), cmd(CM_EDITPASTE),
        separator(), cmd(CM_EDITCLEAR), cmd(CM_EDITDELETE)}},
      {"&View",
       {cmd(CM_TOOLBAR), cmd(CM_STATUSBAR),
        popup("&Main window", {cmd(CM_CONFIGPANE), cmd(CM_SESSIONSPANE), cmd(CM_BOTHPANES)})}},
      {"&Object",
       {popup("&New", {cmd(CM_NEWKEY), cmd(CM_NEWSESSION), cmd(CM_ADDPARTNER), cmd(CM_NEWCERT),
                       cmd(CM_CERTREQUEST), cmd(CM_NEWCACERT)}),
        cmd(CM_VIEW), cmd(CM_EDIT), cmd(CM_DELETE)}},
      {"&Session",
       {cmd(CM_OPENREMOTE), cmd(CM_OPENLOCAL), separator(), cmd(CM_INSTALL), cmd(CM_REMOVE),
        separator(), cmd(CM_ACTIVATE), cmd(CM_DEACTIVATE)}},
      {"&Tools", {cmd(CM_SSLPROXY)}},
      {"&Help", {cmd(CM_HELPCONTENTS), cmd(CM_HELPUSING), separator(), cmd(CM_ABOUT)}},
  };
  return menus;
}

// A 0 can mark a separator because no `command_id` has that value; code that walks the list must
// test for it before looking up a command.
const std::vector<int>& tool_bar() {
  static const std::vector<int> buttons = {CM_FILENEW,      CM_FILEOPEN, CM_FILESAVE,
                                           0,               CM_BOTHPANES, CM_CONFIGPANE,
                                           CM_SESSIONSPANE, 0,            CM_HELPCONTENTS};
  return buttons;
}

// Key names here are spelled for key parsing, not for display: undo is "Alt+Backspace" here and
// "Alt+BkSp" in the menu. Changing a key therefore means changing both tables.
const std::vector<accelerator>& accelerators() {
  static const std::vector<accelerator> keys = {
      {"F1", CM_HELPF1},           {"Shift+Del", CM_EDITCUT},   {"Ctrl+Ins", CM_EDITCOPY},
      {"Shift+Ins", CM_EDITPASTE}, {"Ctrl+Del", CM_EDITCLEAR},  {"Alt+Backspace", CM_EDITUNDO},
      {"Tab", CM_SWITCHPANE},      {"Shift+Tab", CM_SWITCHPANEBACK},
  };
  return keys;
}

// Builds a new list at each call, with texts that differ from the menu bar's, such as "Uninstall"
// for CM_REMOVE. Being listed does not make an item usable; its rule in `command_table` still
// decides.
std::vector<context_item> context_menu(int kind) {
  switch (kind) {
    case KIND_SESSIONS:
      return {{"New...", CM_NEWSESSION}};
    case KIND_KEYS:
      return {{"New...", CM_NEWKEY}};
    case KIND_CERTS:
      return {{"New...", CM_NEWCERT}};
    case KIND_ROOTS:
      return {{"New...", CM_NEWCACERT}};
    case KIND_SESSION:
      return {{"Install...", CM_INSTALL}, {"New...", CM_NEWSESSION},
              {"Add partner...", CM_ADDPARTNER}, {"Delete...", CM_DELETE},
              {"View...", CM_VIEW}, {"Edit...", CM_EDIT}};
    // Add partner, Delete and Edit are listed, but their rules leave out KIND_RUNNING, so they are
    // disabled while the session runs. To change that, edit the rules, not this list.
    case KIND_RUNNING:
      return {{"Deactivate", CM_DEACTIVATE}, {"New...", CM_NEWSESSION},
              {"Add partner...", CM_ADDPARTNER}, {"Delete...", CM_DELETE},
              {"View...", CM_VIEW}, {"Edit...", CM_EDIT}};
    case KIND_INSTALLED:
      return {{"Activate", CM_ACTIVATE}, {"Uninstall", CM_REMOVE},
              {"New...", CM_NEWSESSION}, {"Add partner...", CM_ADDPARTNER},
              {"Delete...", CM_DELETE}, {"View...", CM_VIEW}, {"Edit...", CM_EDIT}};
    case KIND_KEY:
      return {{"New...", CM_NEWKEY}, {"Certificate Request...", CM_CERTREQUEST},
              {"Delete...", CM_DELETE}};
    case KIND_CERT:
      return {{"New...", CM_NEWCERT}, {"Delete...", CM_DELETE}, {"View...", CM_VIEW}};
    case KIND_ROOT_CERT:
      return {{"New...", CM_NEWCACERT}, {"Delete...", CM_DELETE}, {"View...", CM_VIEW}};
    case KIND_PARTNER:
      return {{"Delete...", CM_DELETE}, {"Edit...", CM_EDIT}};
    // Kinds without a case, an empty selection among them, still get one entry, so the menu is
    // never an empty list.
    default:
      return {{"(Empty)", 0}};
  }
}

namespace {

// Appends to `ids` depth first, so a popup's commands come at the popup's own place; separators
// and popup titles add nothing.
void collect_ids(const std::vector<menu_item>& items, std::vector<int>& ids) {
  for (const menu_item& item : items) {
    if (item.what == menu_item::type::command) ids.push_back(item.id);
    if (item.what == menu_item::type::popup) collect_ids(item.items, ids);
  }
}

}  // namespace

// The View menu, for example, gives 19, 20, 16, 17, 18, the last three from its popup. Commands
// reached only by key, such as CM_HELPF1, are absent, and a command placed in two menus would
// appear twice.
std::vector<int> menu_command_ids() {
  std::vector<int> ids;
  for (const menu_spec& menu : menu_bar()) collect_ids(menu.items, ids);
  return ids;
}

}  // namespace zub
