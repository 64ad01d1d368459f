// Which version of a configuration file lies on disk: a digest of its bytes. The manager keeps
// the version it read (or last wrote) and compares it with the file before it saves and when
// its window gets the focus back, so a change made meanwhile by czub or another manager is
// seen. The bytes are compared, not the modification time: two saves within the clock's
// resolution, or a copy that keeps the time, leave the time as it was.
#pragma once

#include <string>

namespace zub {

struct disk_version {
  bool exists = false;   // false: no file at the path (or none readable)
  std::string digest;    // SHA-256 of the bytes, raw; empty when absent

  bool operator==(const disk_version& other) const {
    return exists == other.exists && digest == other.digest;
  }
  bool operator!=(const disk_version& other) const { return !(*this == other); }
};

// The version of the file at `path` now.
disk_version read_disk_version(const std::string& path);

}  // namespace zub
