// The registry of one computer. RegConnectRegistry chooses this computer's or another
// computer's once, from the computer's name; each key keeps the choice, and the keys opened
// below it inherit it, so no later call asks again where its key is.
#pragma once

#include <string>

#include "platform/registry.h"

namespace zub {

class registry_computer;

struct reg_key {
  enum class hive { local_machine, current_user };
  hive root;
  std::string relative;  // this computer: escaped components joined by '/'; empty for the hive
  DWORD access;
  bool predefined;
  const registry_computer* registry = nullptr;  // where the key is
  // A key of another computer's HKEY_LOCAL_MACHINE: the computer and the key's path there
  // (backslash-separated).
  std::string computer = {};
  std::string remote_path = {};
};

// The operations on the keys of one computer's registry; the results as the registry calls
// (platform/registry.h) answer them. The key handed in is valid.
class registry_computer {
 public:
  virtual ~registry_computer() = default;

  virtual LONG create_key(const reg_key& root, const char* subkey, DWORD access, HKEY* result,
                          DWORD* disposition) const = 0;
  virtual LONG open_key(const reg_key& root, const char* subkey, DWORD access,
                        HKEY* result) const = 0;
  virtual LONG get_value(const reg_key& key, const std::string& name, DWORD& type,
                         std::string& bytes) const = 0;
  virtual LONG set_value(const reg_key& key, const std::string& name, DWORD type,
                         const std::string& bytes) const = 0;
  virtual LONG delete_value(const reg_key& key, const std::string& name) const = 0;
  // Without `with_subkeys` a key that has subkeys is not deleted.
  virtual LONG delete_key(const reg_key& root, const char* subkey, bool with_subkeys) const = 0;
  virtual LONG enum_key(const reg_key& key, DWORD index, std::string& name) const = 0;
  virtual LONG set_security(const reg_key& key, const key_security& security) const = 0;
  // The directory that holds the key; empty for a key of another computer.
  virtual std::string directory(const reg_key& key) const = 0;
};

// Another computer's registry: each operation on a key is one zubsc verb there.
const registry_computer& remote_registry();

}  // namespace zub
