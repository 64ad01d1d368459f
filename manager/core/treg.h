// A registry key held open for one operation: opened (or created) with full access when the
// holder is made, closed when it goes. A key that cannot be opened leaves the holder without
// a key: every read then reports a missing value and every write fails.
#pragma once

#include <cstdint>

#include "platform/registry.h"

namespace zub {

class Treg {
 public:
  Treg(HKEY parent, const char* subkey);
  ~Treg();
  Treg(const Treg&) = delete;
  Treg& operator=(const Treg&) = delete;

  bool is_open() const { return key_ != nullptr; }

  // The value's registry type, or -1 when the value or the key is missing.
  long ValueType(const char* name) const;

  // The value, or -1 unless it exists, is a REG_DWORD and is 4 bytes long.
  std::int64_t ReadDword(const char* name) const;

  // Stores a REG_DWORD; true on success.
  bool WriteDword(const char* name, std::uint32_t value);

 private:
  HKEY key_ = nullptr;
};

}  // namespace zub
