/*
 * Keeps the number of the help topic now in force and turns such numbers into pages of a help
 * folder. A caller derives the candidate folders from the program's path, loads the first map that
 * has entries and looks pages up in it. The number is shared by the whole process; a loaded map
 * belongs to whoever holds it.
 */
#include "manager/help_contexts.h"

#include <atomic>
#include <fstream>
#include <sstream>

#include "manager/mgr_commands.h"

namespace zub {

namespace {

std::atomic<int> help_context{no_help_context};

}  // namespace

int current_help_context() { return help_context.load(); }
void set_current_help_context(int context) { help_context.store(context); }

const std::vector<dialog_context>& dialog_contexts() {
  static const std::vector<dialog_context> contexts = {
      {"Tnewkey", HELP_NEWKEY},
      {"Tnewsession", HELP_SESSION},
      {"newcert", HELP_CERTNAME},
      {"Tnewpartner", HELP_PARTNER},
      {"Tnewreq", HELP_REQUEST},
      {"password2", HELP_NEWPASSWORD},
      {"Toview", HELP_VIEW},
      {"Topenremote", HELP_OPENREMOTE},
      {"Tinstallremote", HELP_INSTALLREMOTE},
      {"password", HELP_PASSWORD},
      {"zuberror", HELP_ERRORLIST},
      {"Tpickcipher", HELP_CIPHERS},
  };
  return contexts;
}

std::vector<int> all_help_contexts() {
  std::vector<int> contexts;
  for (const dialog_context& d : dialog_contexts()) contexts.push_back(d.context);
  for (int id : menu_command_ids()) contexts.push_back(id);
  return contexts;
}

std::string help_folder_for(const std::string& program_path) {
  // The slash stays with the directory part: "/opt/zub/zubmgr" gives "/opt/zub/zubserver".
  const std::size_t slash = program_path.rfind('/');
  if (slash == std::string::npos) return help_folder_name;
  return program_path.substr(0, slash + 1) + help_folder_name;
}

std::vector<std::string> help_folders_for(const std::string& program_path) {
  return {help_folder_for(program_path), ZUB_HELP_DIR};
}

help_map help_map::load_first(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    help_map map = load(folder);
    if (!map.empty()) return map;
  }
  // No map had entries: the first folder is loaded again, so that folder() still names it.
  return load(folders.empty() ? std::string() : folders.front());
}

help_map help_map::load(const std::string& folder) {
  help_map map;
  map.folder_ = folder;
  std::ifstream in(folder + "/" + help_map_name);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string context, page;
    // A line with one word is skipped, words after the second are ignored, and a repeated context
    // keeps its last page.
    if (fields >> context >> page) map.pages_[context] = page;
  }
  return map;
}

std::optional<std::string> help_map::named(const std::string& name) const {
  auto it = pages_.find(name);
  if (it == pages_.end()) return std::nullopt;
  return folder_ + "/" + it->second;
}

std::optional<std::string> help_map::page_for(int context) const {
  // Keys are compared as text: context 7 finds "7" in the map but not "07".
  return named(std::to_string(context));
}

}  // namespace zub
