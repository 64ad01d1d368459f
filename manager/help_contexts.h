// The manager's online help: which topic F1 opens. One process-wide number, the current help
// context, is the id of the highlighted menu item while a menu is open and the context of the
// innermost open dialog while a dialog is open; -1 means none. Each dialog holds a
// ContextStore for its lifetime, so nested dialogs give back the contexts in reverse order.
//
// The help itself is a folder of HTML pages installed next to the program ("zubserver"),
// with a map "contexts.map" whose lines read "<context number> <page>[#<anchor>]"; the two
// names "contents" and "using" stand for the table of contents and the help on help.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zub {

inline constexpr int no_help_context = -1;

int current_help_context();
void set_current_help_context(int context);

// Sets the dialog's context for the lifetime of the object and puts the earlier one back.
class ContextStore {
 public:
  explicit ContextStore(int context) : saved_(current_help_context()) {
    set_current_help_context(context);
  }
  ~ContextStore() { set_current_help_context(saved_); }
  ContextStore(const ContextStore&) = delete;
  ContextStore& operator=(const ContextStore&) = delete;

 private:
  int saved_;
};

// The contexts the dialogs set.
enum dialog_help_context : int {
  HELP_NEWKEY = 1,
  HELP_SESSION = 2,
  HELP_CERTNAME = 3,
  HELP_PARTNER = 7,
  HELP_REQUEST = 8,
  HELP_NEWPASSWORD = 11,
  HELP_VIEW = 12,
  HELP_OPENREMOTE = 21,
  HELP_INSTALLREMOTE = 23,
  HELP_PASSWORD = 24332,
  HELP_ERRORLIST = 24310,
  HELP_CIPHERS = 8103,
};

struct dialog_context {
  const char* dialog;  // the dialog's class
  int context;
};
const std::vector<dialog_context>& dialog_contexts();

// Every context the manager can ask for: the dialogs' and every menu item's command id.
std::vector<int> all_help_contexts();

// The name of the help folder beside the program.
inline constexpr const char help_folder_name[] = "zubserver";
inline constexpr const char help_map_name[] = "contexts.map";

// The help folder next to the program at `program_path`; "zubserver" (relative to the
// working directory) when the path has no directory part.
std::string help_folder_for(const std::string& program_path);

// Where the help pages are looked for, in order: the folder next to the program (a build
// tree), then the installed one, <prefix>/share/zub/help.
std::vector<std::string> help_folders_for(const std::string& program_path);

// A help folder's map of contexts to pages.
class help_map {
 public:
  // Reads `<folder>/contexts.map`; a missing or unreadable map gives an empty one.
  static help_map load(const std::string& folder);
  // The first of the folders whose map has entries; an empty map of the first folder when
  // none has.
  static help_map load_first(const std::vector<std::string>& folders);

  bool empty() const { return pages_.empty(); }

  // The page (and anchor) of a context, as "<folder>/<page>[#anchor]"; none when unknown.
  std::optional<std::string> page_for(int context) const;
  std::optional<std::string> contents_page() const { return named("contents"); }
  std::optional<std::string> using_page() const { return named("using"); }

  const std::string& folder() const { return folder_; }

 private:
  std::optional<std::string> named(const std::string& name) const;

  std::string folder_;
  std::map<std::string, std::string> pages_;  // context number or name -> page[#anchor]
};

}  // namespace zub
