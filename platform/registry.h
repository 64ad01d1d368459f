// A file-backed registry.
//
// HKEY_LOCAL_MACHINE lives under $ZUB_ROOT/registry/HKLM/, HKEY_CURRENT_USER under the per-user
// directory (<user config dir>/registry/HKCU/). A key is a directory; its subkeys are
// subdirectories named by escape_name of the key name, and its values are one file "#values"
// in it, rewritten atomically (temporary file, fsync, rename) under an exclusive lock of the
// key's directory, so writers in several processes never lose each other's values.
//
// Values are typed: REG_SZ (a text; stored without its terminating zero and returned with it),
// REG_DWORD (four bytes) and REG_BINARY. A key that only administrators may open (see
// RegSetKeySecurity) is a directory of mode 0700 owned by root, or by the current user when
// the root is a test directory.
//
// Results are Win32 error numbers: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND (2) for a missing key
// or value, ERROR_ACCESS_DENIED (5), ERROR_MORE_DATA (234) for a buffer that is too small,
// ERROR_INVALID_PARAMETER (87), ERROR_INVALID_DATA (13) for a damaged values file or a value
// of another type than asked for, ERROR_NO_MORE_ITEMS (259) at the end of an enumeration.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/winerror.h"

namespace zub {

struct reg_key;
using HKEY = reg_key*;

// The predefined roots; closing them does nothing.
extern HKEY const HKEY_LOCAL_MACHINE;
extern HKEY const HKEY_CURRENT_USER;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

constexpr DWORD KEY_QUERY_VALUE = 0x0001;
constexpr DWORD KEY_SET_VALUE = 0x0002;
constexpr DWORD KEY_CREATE_SUB_KEY = 0x0004;
constexpr DWORD KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr DWORD KEY_READ = 0x20019;
constexpr DWORD KEY_WRITE = 0x20006;
constexpr DWORD KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

constexpr DWORD ERROR_NO_MORE_ITEMS = 259;

constexpr DWORD DACL_SECURITY_INFORMATION = 0x4;

// Who may open a key. The default for new keys is `everyone_reads` (directory 0755, values
// 0644); `administrators_only` stands for an access list that grants everything to
// Administrators and LocalSystem and nothing to anyone else.
struct key_security {
  enum class access { everyone_reads, administrators_only };
  access who = access::everyone_reads;
};

// Opens `subkey` (backslash-separated, relative to `root`), creating it and its parents as
// needed. `disposition` (may be null) tells whether the key was new.
LONG RegCreateKeyEx(HKEY root, const char* subkey, DWORD access, HKEY* result,
                    DWORD* disposition = nullptr);

// Opens an existing key; ERROR_FILE_NOT_FOUND when it does not exist.
LONG RegOpenKeyEx(HKEY root, const char* subkey, DWORD access, HKEY* result);

LONG RegCloseKey(HKEY key);

// The value's type and bytes. With `data` null only `type` and `*size` are filled (the size
// needed); with a buffer that is too small ERROR_MORE_DATA and `*size` the size needed. A REG_SZ
// comes back with its terminating zero, which `*size` counts.
LONG RegQueryValueEx(HKEY key, const char* name, DWORD* type, unsigned char* data, DWORD* size);

// Sets a value. A REG_SZ is taken up to its first zero byte; a REG_DWORD needs size 4.
LONG RegSetValueEx(HKEY key, const char* name, DWORD type, const unsigned char* data, DWORD size);

LONG RegDeleteValue(HKEY key, const char* name);

// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some, as on Windows).
LONG RegDeleteKey(HKEY root, const char* subkey);

// Deletes a key with all its subkeys.
LONG RegDeleteTree(HKEY root, const char* subkey);

// The name of the index-th subkey, in sorted order; ERROR_NO_MORE_ITEMS past the last.
LONG RegEnumKeyEx(HKEY key, DWORD index, std::string& name);

// Applies who may open the key. Only DACL_SECURITY_INFORMATION is understood.
LONG RegSetKeySecurity(HKEY key, DWORD what, const key_security& security);

// The registry of a computer: a name for which is_local_computer holds (or null) gives `root`
// itself. Another computer's HKEY_LOCAL_MACHINE (no other root: ERROR_INVALID_PARAMETER) is
// reached with ssh (platform/remote.h) by every operation on its keys: creating and opening
// keys, reading, setting and deleting values and setting who may open a key; deleting and
// listing keys there is ERROR_NOT_SUPPORTED. ERROR_INVALID_NAME for a name that cannot be
// handed to ssh; the computer itself is first reached by the first operation on a key.
LONG RegConnectRegistry(const char* machine, HKEY root, HKEY* result);

// Shorthands over RegQueryValueEx / RegSetValueEx.
LONG reg_get_string(HKEY key, const char* name, std::string& value);
LONG reg_get_dword(HKEY key, const char* name, DWORD& value);
LONG reg_set_string(HKEY key, const char* name, std::string_view value);
LONG reg_set_dword(HKEY key, const char* name, DWORD value);

// The directory that holds a key (for diagnostics and tests).
std::string reg_key_directory(HKEY key);

struct reg_key_closer {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using unique_hkey = std::unique_ptr<reg_key, reg_key_closer>;

}  // namespace zub
