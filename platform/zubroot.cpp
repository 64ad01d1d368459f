/*
 * Builds the paths the platform layers use and makes the directories behind them. The root comes
 * from the environment on every call and nothing is cached, so the path builders and the
 * system-root test follow a changed ZUB_ROOT at once. Names become file names through escape_name
 * and come back through unescape_name, both giving the empty text on failure. The directory makers
 * return the errno value itself, so a caller tests for nonzero.
 */
#include "platform/zubroot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "platform/fileutil.h"

namespace zub {

namespace {

constexpr const char* kSystemRoot = "/var/lib/zub";
constexpr std::size_t kMaxFileName = 255;

// ASCII ranges instead of isalnum keep the result independent of the locale. Refusing a leading
// dot turns ".." into "%2E.", which cannot name the parent directory.
bool kept_as_is(unsigned char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (c == '.') return !first;
  return c == ' ' || c == '-' || c == '_';
}

}  // namespace

std::string zub_root() {
  const char* root = std::getenv("ZUB_ROOT");
  if (root == nullptr || *root == '\0') return kSystemRoot;
  // Trailing slashes go so that "/var/lib/zub/" still compares equal to the system root; a lone
  // "/" stays.
  std::string r(root);
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

std::string zub_root_path(std::string_view relative) {
  std::string p = zub_root();
  p += '/';
  p += relative;
  return p;
}

std::string user_config_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // A relative XDG_CONFIG_HOME counts as unset.
  if (xdg != nullptr && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = (home != nullptr && *home != '\0') ? std::string(home) : std::string("/");
    if (base.back() != '/') base += '/';
    base += ".config";
  }
  if (base.back() != '/') base += '/';
  return base + "zub";
}

bool zub_root_is_system() { return zub_root() == kSystemRoot; }

std::string escape_name(std::string_view name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (kept_as_is(c, i == 0)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
    // The limit counts escaped bytes: 85 bytes that all need escaping give 255 and fit, 86 give
    // 258 and are refused.
    if (out.size() > kMaxFileName) return {};
  }
  return out;
}

std::string unescape_name(std::string_view file_name) {
  std::string out;
  for (std::size_t i = 0; i < file_name.size(); ++i) {
    if (file_name[i] != '%') {
      out += file_name[i];
      continue;
    }
    if (i + 2 >= file_name.size()) return {};
    int hi = hex_digit_value(file_name[i + 1]);
    int lo = hex_digit_value(file_name[i + 2]);
    if (hi < 0 || lo < 0) return {};
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

bool is_local_computer(std::string_view name) {
  while (!name.empty() && name.front() == '\\') name.remove_prefix(1);
  if (name.empty() || name == "." || name == "localhost") return true;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return false;
  std::string_view own(host);
  if (own.size() != name.size()) return false;
  for (std::size_t i = 0; i < own.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(own[i])) !=
        std::tolower(static_cast<unsigned char>(name[i]))) {
      return false;
    }
  }
  return true;
}

int make_directories(const std::string& path, mode_t mode) {
  if (path.empty()) return ENOENT;
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    // Starting at pos + 1 skips a leading slash: "/var/lib/zub" yields "/var", "/var/lib", then
    // the whole path.
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), mode) == 0) {
      // mkdir's mode passes through the umask; the layers want the mode they asked for.
      ::chmod(partial.c_str(), mode);
      continue;
    }
    if (errno != EEXIST) return errno;
    struct stat st {};
    if (::stat(partial.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  }
  return 0;
}

int make_private_directory(const std::string& path) {
  // A directory that already existed kept its mode in make_directories, so the last one gets owner
  // and mode set again here; existing parents stay as they are.
  if (int err = make_directories(path, 0700); err != 0) return err;
  if (::geteuid() == 0 && ::chown(path.c_str(), 0, 0) != 0) return errno;
  if (::chmod(path.c_str(), 0700) != 0) return errno;
  return 0;
}

}  // namespace zub
