/*
 * Ties a registry key to the lifetime of one object. A null key_ marks a failed open, and each
 * operation tests it first, so a caller need not ask is_open before reading or writing.
 */
#include "manager/core/treg.h"

#include <cstring>

namespace zub {

Treg::Treg(HKEY parent, const char* subkey) {
  if (RegCreateKeyEx(parent, subkey, KEY_ALL_ACCESS, &key_) != ERROR_SUCCESS) key_ = nullptr;
}

Treg::~Treg() {
  if (key_ != nullptr) RegCloseKey(key_);
}

long Treg::ValueType(const char* name) const {
  if (key_ == nullptr) return -1;
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (RegQueryValueEx(key_, name, &type, nullptr, &size) != ERROR_SUCCESS) return -1;
  return static_cast<long>(type);
}

// The 64-bit result keeps a missing value apart from a stored 0xFFFFFFFF, which comes back as
// 4294967295 and not as -1.
std::int64_t Treg::ReadDword(const char* name) const {
  if (key_ == nullptr) return -1;
  DWORD type = REG_NONE;
  unsigned char data[4] = {};
  DWORD size = sizeof data;
  if (RegQueryValueEx(key_, name, &type, data, &size) != ERROR_SUCCESS || type != REG_DWORD ||
      size != 4)
    return -1;
  std::uint32_t value = 0;
  std::memcpy(&value, data, sizeof value);
  return value;
}

bool Treg::WriteDword(const char* name, std::uint32_t value) {
  return key_ != nullptr && reg_set_dword(key_, name, value) == ERROR_SUCCESS;
}

}  // namespace zub
