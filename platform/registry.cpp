/*
 * Offers Win32-style registry calls on top of a directory tree, in which a key is a directory and
 * its values are lines of one text file in it. The Reg* functions check the handle and arguments,
 * then call through the key's registry pointer, so local_registry or the remote registry does the
 * work. Handles opened from a key inherit that pointer. Locally, a change to values locks the key
 * directory, loads the whole file, edits a map and writes the file back, while reads take no lock.
 * The reg_get_* and reg_set_* helpers use the same calls as outside users. A handle from create,
 * open or a remote connect belongs to the caller until RegCloseKey.
 */
#include "platform/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include <openssl/crypto.h>

#include "platform/fileutil.h"
#include "platform/registry_computer.h"
#include "platform/remote.h"
#include "platform/zubroot.h"

namespace zub {

namespace {

// The leading '#' matters: subkey_file_names skips such names, so the values file is not taken for
// a subkey.
constexpr const char* kValuesFile = "#values";
// Starts with '#' so that load_values skips it as a comment line.
constexpr const char* kValuesHeader = "# zub registry values: name, type, data\n";

// A value as read from its key's file. Values may be secrets (a password that an earlier
// installation left), so a value wipes its bytes when it goes.
struct value {
  DWORD type = REG_NONE;
  std::string bytes;  // REG_SZ without terminating zero; REG_DWORD four bytes

  value() = default;
  value(const value&) = default;
  value(value&&) = default;
  value& operator=(const value&) = default;
  value& operator=(value&&) = default;
  // Cleanses the capacity, not just the size, since bytes of longer earlier contents may lie
  // beyond the current end.
  ~value() { OPENSSL_cleanse(bytes.data(), bytes.capacity()); }
};
using value_map = std::map<std::string, value>;

// HKLM lives under the installation's root and is shared, while HKCU hangs off the user's
// configuration directory, so each such directory has its own.
std::string hive_directory(reg_key::hive h) {
  return h == reg_key::hive::local_machine ? zub_root_path("registry/HKLM")
                                           : user_config_dir() + "/registry/HKCU";
}

std::string key_directory(const reg_key& key) {
  std::string dir = hive_directory(key.root);
  if (!key.relative.empty()) dir += "/" + key.relative;
  return dir;
}

// Splits a backslash-separated key path into escaped components appended to `relative`.
LONG append_subkey_path(const char* subkey, std::string& relative) {
  if (subkey == nullptr) return ERROR_SUCCESS;
  std::string_view rest(subkey);
  while (!rest.empty()) {
    auto sep = rest.find('\\');
    std::string_view part = rest.substr(0, sep);
    rest = sep == std::string_view::npos ? std::string_view{} : rest.substr(sep + 1);
    if (part.empty()) continue;
    std::string escaped = escape_name(part);
    if (escaped.empty()) return ERROR_INVALID_NAME;
    if (!relative.empty()) relative += '/';
    relative += escaped;
  }
  return ERROR_SUCCESS;
}

// Tells only null apart. RegCloseKey frees the handle, so a closed one must not be passed in
// again.
bool valid_key(HKEY key) { return key != nullptr; }

// Gives null for a type that cannot be stored. serialize appends the result unchecked, so each
// value in a map must have one of these three types; RegSetValueEx and parse_line admit no others.
const char* type_name(DWORD type) {
  switch (type) {
    case REG_SZ: return "REG_SZ";
    case REG_DWORD: return "REG_DWORD";
    case REG_BINARY: return "REG_BINARY";
    default: return nullptr;
  }
}

// Writes one line per value in the map's name order, so equal maps give equal files. A DWORD 5
// named "n" becomes n, tab, REG_DWORD, tab, 5.
std::string serialize(const value_map& values) {
  std::string out = kValuesHeader;
  for (const auto& [name, v] : values) {
    out += encode_field_text(name);
    out += '\t';
    out += type_name(v.type);
    out += '\t';
    if (v.type == REG_DWORD) {
      DWORD d = 0;
      // Needs exactly the four bytes that parse_line and RegSetValueEx put there for a REG_DWORD.
      std::memcpy(&d, v.bytes.data(), sizeof d);
      out += std::to_string(d);
    } else {
      out += encode_field_text(v.bytes);
    }
    out += '\n';
  }
  return out;
}

// Splits at the first two tabs only; whatever follows the second is data. A line that begins with
// a tab is the value with the empty name, the one a null name selects. `values` changes only when
// the whole line is good, and a repeated name replaces the earlier entry.
bool parse_line(std::string_view line, value_map& values) {
  auto t1 = line.find('\t');
  if (t1 == std::string_view::npos) return false;
  auto t2 = line.find('\t', t1 + 1);
  if (t2 == std::string_view::npos) return false;
  std::string name;
  if (!decode_field_text(line.substr(0, t1), name)) return false;
  std::string_view type = line.substr(t1 + 1, t2 - t1 - 1);
  std::string_view data = line.substr(t2 + 1);
  value v;
  if (type == "REG_DWORD") {
    DWORD d = 0;
    if (!parse_decimal_field(data, d)) return false;
    v.type = REG_DWORD;
    // Kept in memory in the machine's own byte order, as callers of RegQueryValueEx expect; the
    // file holds decimal text instead.
    v.bytes.assign(reinterpret_cast<const char*>(&d), sizeof d);
  } else if (type == "REG_SZ" || type == "REG_BINARY") {
    v.type = type == "REG_SZ" ? REG_SZ : REG_BINARY;
    if (!decode_field_text(data, v.bytes)) return false;
  } else {
    return false;
  }
  values[name] = std::move(v);
  return true;
}

// Answers whether a key exists. ENOTDIR means that a part of the path is a plain file, which
// counts as no such key, as does a path that ends at something other than a directory.
LONG directory_state(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : win32_from_errno(errno);
  }
  return S_ISDIR(st.st_mode) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// Wipes a text that held values when it goes.
struct wiped_text {
  std::string text;
  ~wiped_text() { OPENSSL_cleanse(text.data(), text.capacity()); }
};

// Fills `values` from the key's file; on failure the map may be partly filled and must not be
// used.
LONG load_values(const std::string& dir, value_map& values) {
  values.clear();
  wiped_text file;
  std::string& text = file.text;
  int err = read_whole_file(dir + "/" + kValuesFile, text);
  if (err == ENOENT) {
    // A missing file has two meanings: the directory exists and the key merely has no values yet
    // (success, empty map), or the key itself is gone (ERROR_KEY_DELETED).
    LONG st = directory_state(dir);
    return st == ERROR_FILE_NOT_FOUND ? static_cast<LONG>(ERROR_KEY_DELETED) : st;
  }
  if (err != 0) return static_cast<LONG>(win32_from_errno(err));
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    // Each line written by serialize ends in LF, so a last line without one is a damaged file.
    // Refusing the whole file on any bad line also keeps modify_values from writing back a map
    // that has lost values.
    if (nl == std::string::npos) return ERROR_INVALID_DATA;
    std::string_view line(text.data() + pos, nl - pos);
    pos = nl + 1;
    if (line.empty() || line[0] == '#') continue;
    if (!parse_line(line, values)) return ERROR_INVALID_DATA;
  }
  return ERROR_SUCCESS;
}

// Derives the file's mode from the directory, so a rewrite keeps what set_security chose: 0700 has
// no group or other bits and gives 0600, while 0755 leaves 055 and gives 0644.
mode_t values_mode(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & 077) == 0) return 0600;
  return 0644;
}

// Holds the key directory's exclusive lock for a read-modify-write of its values.
class key_lock {
 public:
  // Locks the directory because it exists even before the key has a values file. Check result()
  // before relying on the lock, as the constructor reports a failed open only there.
  explicit key_lock(const std::string& dir)
      : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) {
      // A signal may interrupt the wait; it must start again, or two writers could load the same
      // map and one change would be lost.
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    } else {
      err_ = errno;
    }
  }
  ~key_lock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  key_lock(const key_lock&) = delete;
  key_lock& operator=(const key_lock&) = delete;
  LONG result() const {
    if (fd_ >= 0) return ERROR_SUCCESS;
    return err_ == ENOENT ? static_cast<LONG>(ERROR_KEY_DELETED)
                          : static_cast<LONG>(win32_from_errno(err_));
  }

 private:
  int fd_;
  // The errno of a failed open; it has meaning only while fd_ is negative.
  int err_ = 0;
};

// Runs `change` on the loaded map and writes the result back. The lock is taken before the load
// and held until return, so changes made this way to one key follow one another. When `change`
// returns an error, nothing is written.
template <typename Change>
LONG modify_values(const reg_key& key, Change change) {
  std::string dir = key_directory(key);
  key_lock lock(dir);
  if (LONG r = lock.result(); r != ERROR_SUCCESS) return r;
  value_map values;
  LONG r = load_values(dir, values);
  if (r != ERROR_SUCCESS) return r;
  r = change(values);
  if (r != ERROR_SUCCESS) return r;
  // get_value reads without the lock and so depends on the file being replaced as a whole, never
  // rewritten in place.
  int err = write_file_atomic(dir + "/" + kValuesFile, serialize(values), values_mode(dir));
  return err == 0 ? static_cast<LONG>(ERROR_SUCCESS) : static_cast<LONG>(win32_from_errno(err));
}

// Listing a directory needs read permission and reaching files in it needs search permission;
// creating a subkey or replacing the values file also needs write permission.
bool may_open(const std::string& dir, DWORD access) {
  int mode = R_OK | X_OK;
  if (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) mode |= W_OK;
  // AT_EACCESS tests the effective user, the one later file operations run as; plain access()
  // would test the real user.
  return ::faccessat(AT_FDCWD, dir.c_str(), mode, AT_EACCESS) == 0;
}

// Carries over the hive and registry of `root`, so later calls on the handle reach the same
// registry. The caller owns the result and frees it with RegCloseKey.
HKEY new_handle(const reg_key& root, std::string relative, DWORD access) {
  return new reg_key{root.root, std::move(relative), access, false, root.registry};
}

// Deletes depth first and returns 0 or the first errno. It goes on past a failure, so a failed
// call may still have removed part of the tree.
int remove_tree(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return errno;
  int err = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    struct stat st {};
    // lstat, not stat: a symbolic link is unlinked itself and the directory it points to is left
    // alone.
    if (::lstat(path.c_str(), &st) != 0) continue;
    int r = S_ISDIR(st.st_mode) ? remove_tree(path) : (::unlink(path.c_str()) == 0 ? 0 : errno);
    if (r != 0 && err == 0) err = r;
  }
  ::closedir(d);
  // Skipped after an earlier error, since the directory would then still hold entries and
  // ENOTEMPTY would say less than the first cause.
  if (err == 0 && ::rmdir(dir.c_str()) != 0) err = errno;
  return err;
}

// Returns names in their escaped, on-disk form and in directory order; enum_key decodes and sorts
// them. An empty result means no subkeys only when `err` is 0.
std::vector<std::string> subkey_file_names(const std::string& dir, int& err) {
  std::vector<std::string> names;
  err = 0;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    err = errno;
    return names;
  }
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || name[0] == '#') continue;
    struct stat st {};
    if (::lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) names.push_back(name);
  }
  ::closedir(d);
  return names;
}

// A null or empty subkey gives the path of `root` itself, which is how a key can be opened again
// with other access.
LONG resolve_subkey(const reg_key& root, const char* subkey, std::string& relative) {
  relative = root.relative;
  return append_subkey_path(subkey, relative);
}

// This computer's registry: keys are directories below the hives' directories.
class local_registry final : public registry_computer {
 public:
  LONG create_key(const reg_key& root, const char* subkey, DWORD access, HKEY* result,
                  DWORD* disposition) const override {
    std::string relative;
    if (LONG r = resolve_subkey(root, subkey, relative); r != ERROR_SUCCESS) return r;
    reg_key probe{root.root, relative, access, false, this};
    std::string dir = key_directory(probe);
    // Looked at before make_directories, because afterwards a new key and an old one cannot be
    // told apart. No values file is made here; load_values takes its absence as an empty key.
    bool existed = directory_state(dir) == ERROR_SUCCESS;
    if (!existed) {
      int err = make_directories(dir, 0755);
      if (err != 0) return static_cast<LONG>(win32_from_errno(err));
    }
    if (!may_open(dir, access)) return ERROR_ACCESS_DENIED;
    if (disposition != nullptr) {
      *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    }
    *result = new_handle(probe, std::move(relative), access);
    return ERROR_SUCCESS;
  }

  LONG open_key(const reg_key& root, const char* subkey, DWORD access,
                HKEY* result) const override {
    std::string relative;
    if (LONG r = resolve_subkey(root, subkey, relative); r != ERROR_SUCCESS) return r;
    reg_key probe{root.root, relative, access, false, this};
    std::string dir = key_directory(probe);
    if (LONG r = directory_state(dir); r != ERROR_SUCCESS) return r;
    if (!may_open(dir, access)) return ERROR_ACCESS_DENIED;
    *result = new_handle(probe, std::move(relative), access);
    return ERROR_SUCCESS;
  }

  LONG get_value(const reg_key& key, const std::string& name, DWORD& type,
                 std::string& bytes) const override {
    value_map values;
    LONG r = load_values(key_directory(key), values);
    // A deleted key reads like a missing value here, whereas set_value and delete_value pass
    // ERROR_KEY_DELETED on.
    if (r == ERROR_KEY_DELETED) return ERROR_FILE_NOT_FOUND;
    if (r != ERROR_SUCCESS) return r;
    auto it = values.find(name);
    if (it == values.end()) return ERROR_FILE_NOT_FOUND;
    type = it->second.type;
    bytes = std::move(it->second.bytes);
    return ERROR_SUCCESS;
  }

  LONG set_value(const reg_key& key, const std::string& name, DWORD type,
                 const std::string& bytes) const override {
    return modify_values(key, [&](value_map& values) {
      // Creates the entry or overwrites it; the new type need not be that of the old value.
      value& slot = values[name];
      slot.type = type;
      slot.bytes = bytes;
      return static_cast<LONG>(ERROR_SUCCESS);
    });
  }

  LONG delete_value(const reg_key& key, const std::string& name) const override {
    return modify_values(key, [&](value_map& values) {
      // A name that is not there returns an error from the change, so modify_values leaves the
      // file untouched.
      return values.erase(name) == 1 ? static_cast<LONG>(ERROR_SUCCESS)
                                     : static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    });
  }

  LONG delete_key(const reg_key& root, const char* subkey, bool with_subkeys) const override {
    std::string relative;
    if (LONG r = resolve_subkey(root, subkey, relative); r != ERROR_SUCCESS) return r;
    // Equal paths mean that the subkey was null, empty or only backslashes. Going on would remove
    // the directory of the handle's own key, or of a whole hive.
    if (relative == root.relative) return ERROR_INVALID_PARAMETER;
    std::string dir = key_directory(reg_key{root.root, relative, 0, false});
    if (LONG r = directory_state(dir); r != ERROR_SUCCESS) return r;
    int err = 0;
    if (!with_subkeys) {
      // Only subkeys stand in the way of a plain delete; values go with the key. A failed listing
      // also comes back empty, so it passes this test and is reported by the next one.
      if (!subkey_file_names(dir, err).empty()) return ERROR_ACCESS_DENIED;
      if (err != 0) return static_cast<LONG>(win32_from_errno(err));
    }
    err = remove_tree(dir);
    return err == 0 ? static_cast<LONG>(ERROR_SUCCESS)
                    : static_cast<LONG>(win32_from_errno(err));
  }

  // Lists and sorts anew on each call, so an index holds only while the set of subkeys stays the
  // same. With a, b and c, deleting a after reading index 0 makes index 1 answer c, and b is
  // missed. To delete while enumerating, keep asking for index 0.
  LONG enum_key(const reg_key& key, DWORD index, std::string& name) const override {
    int err = 0;
    auto names = subkey_file_names(key_directory(key), err);
    if (err == ENOENT) return ERROR_NO_MORE_ITEMS;
    if (err != 0) return static_cast<LONG>(win32_from_errno(err));
    std::vector<std::string> decoded;
    for (const auto& n : names) {
      // A directory whose name does not decode is left out and takes up no index.
      std::string d = unescape_name(n);
      if (!d.empty()) decoded.push_back(std::move(d));
    }
    std::sort(decoded.begin(), decoded.end());
    if (index >= decoded.size()) return ERROR_NO_MORE_ITEMS;
    name = decoded[index];
    return ERROR_SUCCESS;
  }

  LONG set_security(const reg_key& key, const key_security& security) const override {
    std::string dir = key_directory(key);
    bool admins = security.who == key_security::access::administrators_only;
    // Only root can hand the directory to root; for another user the key stays with its present
    // owner, and the mode alone limits access.
    if (admins && ::geteuid() == 0 && ::chown(dir.c_str(), 0, 0) != 0) {
      return static_cast<LONG>(win32_from_errno(errno));
    }
    if (::chmod(dir.c_str(), admins ? 0700 : 0755) != 0) {
      return static_cast<LONG>(win32_from_errno(errno));
    }
    std::string values = dir + "/" + kValuesFile;
    // A key without values has no file yet, so ENOENT is fine: values_mode later takes the mode
    // from the directory set above.
    if (::chmod(values.c_str(), admins ? 0600 : 0644) != 0 && errno != ENOENT) {
      return static_cast<LONG>(win32_from_errno(errno));
    }
    return ERROR_SUCCESS;
  }

  std::string directory(const reg_key& key) const override { return key_directory(key); }
};

// Initialised at compile time, so the root keys' pointer to it does not depend on the order in
// which other static objects are constructed.
constinit const local_registry this_computer;

// The `true` marks both roots as predefined: they are static objects that RegCloseKey must not
// delete.
reg_key local_machine_root{reg_key::hive::local_machine, "", KEY_ALL_ACCESS, true,
                           &this_computer};
reg_key current_user_root{reg_key::hive::current_user, "", KEY_ALL_ACCESS, true, &this_computer};

}  // namespace

HKEY const HKEY_LOCAL_MACHINE = &local_machine_root;
HKEY const HKEY_CURRENT_USER = &current_user_root;

LONG RegCreateKeyEx(HKEY root, const char* subkey, DWORD access, HKEY* result,
                    DWORD* disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (!valid_key(root)) return ERROR_INVALID_HANDLE;
  return root->registry->create_key(*root, subkey, access, result, disposition);
}

LONG RegOpenKeyEx(HKEY root, const char* subkey, DWORD access, HKEY* result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (!valid_key(root)) return ERROR_INVALID_HANDLE;
  return root->registry->open_key(*root, subkey, access, result);
}

LONG RegCloseKey(HKEY key) {
  if (!valid_key(key)) return ERROR_INVALID_HANDLE;
  // Closing a predefined root succeeds and does nothing, so callers may close whichever handle
  // they hold.
  if (!key->predefined) delete key;
  return ERROR_SUCCESS;
}

// With null `data` it reports only the type and size, so a caller can ask first and then allocate.
// On ERROR_MORE_DATA `type` and `size` are set and `data` is untouched.
LONG RegQueryValueEx(HKEY key, const char* name, DWORD* type, unsigned char* data, DWORD* size) {
  if (!valid_key(key)) return ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  value v;
  if (LONG r = key->registry->get_value(*key, name == nullptr ? "" : name, v.type, v.bytes);
      r != ERROR_SUCCESS) {
    return r;
  }
  // Strings are stored without their zero but handed out with it: "abc" is 3 bytes in the file and
  // needs 4 here. Other types need exactly their stored length.
  DWORD needed = static_cast<DWORD>(v.bytes.size() + (v.type == REG_SZ ? 1 : 0));
  if (type != nullptr) *type = v.type;
  if (data == nullptr) {
    if (size != nullptr) *size = needed;
    return ERROR_SUCCESS;
  }
  if (*size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  std::memcpy(data, v.bytes.data(), v.bytes.size());
  if (v.type == REG_SZ) data[v.bytes.size()] = 0;
  *size = needed;
  return ERROR_SUCCESS;
}

LONG RegSetValueEx(HKEY key, const char* name, DWORD type, const unsigned char* data,
                   DWORD size) {
  if (!valid_key(key)) return ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
  value v;
  v.type = type;
  switch (type) {
    case REG_SZ: {
      const char* text = reinterpret_cast<const char*>(data);
      // Stops at the first zero or at `size`, so "abc" gives the same 3 bytes whether `size` is 3
      // or 4; text after an embedded zero is dropped.
      v.bytes.assign(text == nullptr ? "" : text, text == nullptr ? 0 : ::strnlen(text, size));
      break;
    }
    case REG_DWORD:
      // Also rules out null data, which passed the check above only with size 0.
      if (size != sizeof(DWORD)) return ERROR_INVALID_PARAMETER;
      v.bytes.assign(reinterpret_cast<const char*>(data), size);
      break;
    case REG_BINARY:
      v.bytes.assign(reinterpret_cast<const char*>(data), size);
      break;
    default:
      return ERROR_INVALID_PARAMETER;
  }
  return key->registry->set_value(*key, name == nullptr ? "" : name, v.type, v.bytes);
}

LONG RegDeleteValue(HKEY key, const char* name) {
  if (!valid_key(key)) return ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  return key->registry->delete_value(*key, name == nullptr ? "" : name);
}

LONG RegDeleteKey(HKEY root, const char* subkey) {
  if (!valid_key(root)) return ERROR_INVALID_HANDLE;
  return root->registry->delete_key(*root, subkey, false);
}

LONG RegDeleteTree(HKEY root, const char* subkey) {
  if (!valid_key(root)) return ERROR_INVALID_HANDLE;
  return root->registry->delete_key(*root, subkey, true);
}

LONG RegEnumKeyEx(HKEY key, DWORD index, std::string& name) {
  if (!valid_key(key)) return ERROR_INVALID_HANDLE;
  return key->registry->enum_key(*key, index, name);
}

LONG RegSetKeySecurity(HKEY key, DWORD what, const key_security& security) {
  if (!valid_key(key)) return ERROR_INVALID_HANDLE;
  if (what != DACL_SECURITY_INFORMATION) return ERROR_INVALID_PARAMETER;
  return key->registry->set_security(*key, security);
}

LONG RegConnectRegistry(const char* machine, HKEY root, HKEY* result) {
  if (result == nullptr || !valid_key(root)) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  // The same handle comes back, not a copy; for a predefined root, closing it later is harmless.
  if (machine == nullptr || is_local_computer(machine)) {
    *result = root;
    return ERROR_SUCCESS;
  }
  // Only HKEY_LOCAL_MACHINE is reached on another computer; the computer itself is reached by
  // the first operation on a key.
  if (root != HKEY_LOCAL_MACHINE) return ERROR_INVALID_PARAMETER;
  std::string computer = computer_name(machine);
  if (!remote_computer_problem(computer).empty()) return ERROR_INVALID_NAME;
  *result = new reg_key{reg_key::hive::local_machine, "",       KEY_ALL_ACCESS, false,
                        &remote_registry(),          computer, ""};
  return ERROR_SUCCESS;
}

// Asks for the size, then reads. If the value grows between the two calls, the second gives
// ERROR_MORE_DATA and there is no retry. `value` changes only on success.
LONG reg_get_string(HKEY key, const char* name, std::string& value) {
  DWORD type = 0, size = 0;
  LONG r = RegQueryValueEx(key, name, &type, nullptr, &size);
  if (r != ERROR_SUCCESS) return r;
  if (type != REG_SZ) return ERROR_INVALID_DATA;
  std::string buf(size, '\0');
  r = RegQueryValueEx(key, name, &type, reinterpret_cast<unsigned char*>(buf.data()), &size);
  if (r != ERROR_SUCCESS) return r;
  // Checked again because another process may have replaced the value since the first call.
  if (type != REG_SZ) return ERROR_INVALID_DATA;
  // Uses the size from the second call, which may be smaller, and drops the terminating zero: 4
  // becomes 3.
  buf.resize(size > 0 ? size - 1 : 0);
  value = std::move(buf);
  return ERROR_SUCCESS;
}

LONG reg_get_dword(HKEY key, const char* name, DWORD& value) {
  DWORD type = 0, size = sizeof value;
  DWORD v = 0;
  LONG r = RegQueryValueEx(key, name, &type, reinterpret_cast<unsigned char*>(&v), &size);
  // Whatever exceeds four bytes cannot be a DWORD: the string "1234" needs 5. A shorter one such
  // as "12" fits in 3 and is caught by the type check below.
  if (r == ERROR_MORE_DATA) return ERROR_INVALID_DATA;
  if (r != ERROR_SUCCESS) return r;
  if (type != REG_DWORD) return ERROR_INVALID_DATA;
  value = v;
  return ERROR_SUCCESS;
}

LONG reg_set_string(HKEY key, const char* name, std::string_view value) {
  // A string_view need not end in a zero; the copy does, so the size passed below can count it.
  std::string text(value);
  return RegSetValueEx(key, name, REG_SZ, reinterpret_cast<const unsigned char*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
}

LONG reg_set_dword(HKEY key, const char* name, DWORD value) {
  return RegSetValueEx(key, name, REG_DWORD, reinterpret_cast<const unsigned char*>(&value),
                       sizeof value);
}

std::string reg_key_directory(HKEY key) { return valid_key(key) ? key->registry->directory(*key) : ""; }

}  // namespace zub
