// Where the platform layers keep their state.
//
// All machine-wide state (registry, service status, secrets, pipes, password requests) lives
// under one root directory, $ZUB_ROOT (default /var/lib/zub); tests and demos point it at a
// temporary directory. Per-user state lives under ${XDG_CONFIG_HOME:-$HOME/.config}/zub/.
// Names that come from users (service, session and key names) are escaped before they become
// file names, so that no name can reach outside its directory.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace zub {

// $ZUB_ROOT, or /var/lib/zub when it is unset or empty. Read on every call, so a test may
// change it between cases.
std::string zub_root();

// zub_root() + "/" + relative.
std::string zub_root_path(std::string_view relative);

// ${XDG_CONFIG_HOME:-$HOME/.config}/zub (no trailing slash).
std::string user_config_dir();

// True when the root is the system's own (/var/lib/zub); then keys and files that only
// administrators may open belong to root.
bool zub_root_is_system();

// The file name that stands for a user-given name: letters, digits, blank, '-', '_' and '.'
// stay (a leading '.' does not), every other byte becomes %XX. The empty text when the name is
// empty or its file name would be longer than 255 bytes. Escaped names never contain '#', so
// the layers use names beginning with '#' for their own files beside them.
std::string escape_name(std::string_view name);

// The name back from escape_name's file name; the empty text for a malformed one.
std::string unescape_name(std::string_view file_name);

// True for the names that stand for this computer: empty, ".", "\\." and this host's own
// name (compared without case, leading backslashes ignored).
bool is_local_computer(std::string_view name);

// mkdir -p; the directories it creates get `mode`. 0 on success, else an errno value.
int make_directories(const std::string& path, mode_t mode);

// Makes `path` (and its parents) a directory that only its owner may open: mode 0700 and,
// when the process runs as root, owned by root. 0 on success, else an errno value.
int make_private_directory(const std::string& path);

}  // namespace zub
