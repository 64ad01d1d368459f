#include "platform/remote_settings.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/fileutil.h"
#include "platform/registry.h"

namespace zub {

namespace {

// How long a shared connection stays open after its last call, in seconds.
constexpr const char* kSharedConnectionLinger = "60";
// The longest name of a sharing directory: ssh names a socket in it by a 40-character hash
// ("%C") and first creates it under that name with a 17-character suffix, and a socket's name
// holds at most 107 bytes.
constexpr std::size_t kMaxSharingDirName = 107 - 1 - 40 - 17;

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    pos = text.find_first_not_of(" \t", pos);
    if (pos == std::string_view::npos) break;
    std::size_t end = text.find_first_of(" \t", pos);
    if (end == std::string_view::npos) end = text.size();
    words.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

// Whether `dir` can hold ssh's sharing sockets: a private directory (see fileutil.h) whose
// name leaves room for a socket's. The empty text when it can, else why not.
std::string sharing_dir_problem(const std::string& dir) {
  if (dir.size() > kMaxSharingDirName) return dir + " is too long for a socket's name";
  return private_dir_problem(dir);
}

bool is_openssh_client(const std::vector<std::string>& ssh_command) {
  if (ssh_command.empty()) return false;
  const std::string& program = ssh_command.front();
  const std::size_t slash = program.rfind('/');
  return program.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos,
                         "ssh") == 0;
}

}  // namespace

remote_settings read_remote_settings() {
  remote_settings settings;
  std::string command, zubsc;
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, kRemoteSettingsKey, KEY_READ, &key) == ERROR_SUCCESS) {
    reg_get_string(key, kSshCommandValue, command);
    reg_get_string(key, kRemoteZubscValue, zubsc);
    RegCloseKey(key);
  }
  settings.ssh_command = split_words(command);
  if (settings.ssh_command.empty()) settings.ssh_command = split_words(kDefaultSshCommand);
  settings.zubsc = zubsc.empty() ? kDefaultRemoteZubsc : zubsc;
  if (is_openssh_client(settings.ssh_command))
    settings.sharing_dir = connection_sharing_dir(&settings.no_sharing_reason);
  return settings;
}

std::string connection_sharing_dir(std::string* why_none) {
  const std::string own = "/zub-ssh-" + std::to_string(::geteuid());
  std::vector<std::string> candidates;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    candidates.push_back(std::string(runtime) + "/zub-ssh");
  }
  const char* temporary = std::getenv("TMPDIR");
  if (temporary != nullptr && temporary[0] == '/') candidates.push_back(temporary + own);
  candidates.push_back("/tmp" + own);
  return first_private_dir(candidates, why_none);
}

std::string first_private_dir(const std::vector<std::string>& candidates,
                              std::string* why_none) {
  std::string problems;
  for (const auto& dir : candidates) {
    const std::string problem = sharing_dir_problem(dir);
    if (problem.empty()) return dir;
    problems += (problems.empty() ? "" : "; ") + problem;
  }
  if (why_none != nullptr) *why_none = problems;
  return {};
}

std::vector<std::string> connection_sharing_options(const std::string& dir) {
  return {"-o", "ControlMaster=auto", "-o", "ControlPath=" + dir + "/%C", "-o",
          std::string("ControlPersist=") + kSharedConnectionLinger};
}

}  // namespace zub
