// The manager's commands as data: every command's id, menu text, hint and enabling rule; the
// menu bar, the tool bar and the tree's context menu as lists of command ids. The GUI builds
// its actions from these tables and asks `command_enabled` for every item it shows, so a
// menu item, a tool-bar button and a context-menu item of one command always agree.
#pragma once

#include <string>
#include <vector>

namespace zub {

enum command_id : int {
  CM_NEWKEY = 1,
  CM_NEWSESSION = 2,
  CM_NEWCERT = 3,
  CM_NEWCACERT = 4,
  CM_EDIT = 5,
  CM_DELETE = 6,
  CM_ADDPARTNER = 7,
  CM_CERTREQUEST = 8,
  CM_ACTIVATE = 9,
  CM_DEACTIVATE = 10,
  CM_CHANGEPASSWORD = 11,
  CM_VIEW = 12,
  CM_CONFIGPANE = 16,
  CM_SESSIONSPANE = 17,
  CM_BOTHPANES = 18,
  CM_TOOLBAR = 19,
  CM_STATUSBAR = 20,
  CM_OPENREMOTE = 21,
  CM_OPENLOCAL = 22,
  CM_INSTALL = 23,
  CM_REMOVE = 24,
  CM_SSLPROXY = 28,
  CM_HELPCONTENTS = 2001,
  CM_HELPUSING = 2002,
  CM_ABOUT = 2009,
  CM_HELPF1 = 2089,
  CM_SWITCHPANE = 22866,
  CM_SWITCHPANEBACK = 22867,
  CM_EXIT = 24310,
  CM_EDITUNDO = 24321,
  CM_EDITCUT = 24322,
  CM_EDITCOPY = 24323,
  CM_EDITPASTE = 24324,
  CM_EDITDELETE = 24325,
  CM_EDITCLEAR = 24326,
  CM_FILENEW = 24331,
  CM_FILEOPEN = 24332,
  CM_FILESAVE = 24333,
  CM_FILESAVEAS = 24334,
  CM_FILECLOSE = 24339,
};

// When a command may run.
struct enable_rule {
  enum class when {
    always,
    never,
    open,               // a configuration is open
    open_and_modified,  // ... and changed since it was opened or saved
    open_and_kind,      // ... and the selected item is of one of `kinds`
  };
  when condition = when::always;
  std::vector<int> kinds;
};

// What the enabling rules look at.
struct selection_state {
  bool open = false;
  bool modified = false;
  int kind = 0;  // tree_kind of the selected item, 0 for none
};

struct command_info {
  int id;
  const char* menu_text;  // as the menu shows it, with its & mnemonic
  const char* shortcut;   // as the menu shows it ("" for none)
  enable_rule rule;
};

// Every command, in menu order.
const std::vector<command_info>& command_table();

// The command's entry, or null.
const command_info* find_command(int id);

// Whether the command may run with this selection; false for an unknown id.
bool command_enabled(int id, const selection_state& state);

// The menu bar. An item is a command, a separator, or a popup with items of its own.
struct menu_item {
  enum class type { command, separator, popup };
  type what = type::command;
  int id = 0;                  // the command (type command)
  std::string text;            // the popup's title (type popup)
  std::vector<menu_item> items;  // the popup's items
};

struct menu_spec {
  std::string title;
  std::vector<menu_item> items;
};

const std::vector<menu_spec>& menu_bar();

// The tool bar, left to right; 0 stands for a separator.
const std::vector<int>& tool_bar();

// Keys that run a command without a menu item of their own (or besides it).
struct accelerator {
  const char* key;  // in the portable key-sequence form ("Shift+Del")
  int id;
};
const std::vector<accelerator>& accelerators();

// One entry of the tree's context menu.
struct context_item {
  const char* text;
  int id;  // 0: the disabled "(Empty)" item
};

// The context menu for an item of this kind (KIND_NONE for none under the pointer).
std::vector<context_item> context_menu(int kind);

// Every command id that a menu item carries (the help contexts a highlighted item gives).
std::vector<int> menu_command_ids();

}  // namespace zub
