/*
 * Searches this process's readable and writable mappings for another occurrence of some bytes.
 * writable_mappings lists the address ranges; memory_holds_copy reads each range in chunks and
 * compares at every offset. Hits at the needle's own address or inside the scan's buffer do not
 * count, being the original and the scan's own reading of it.
 */
#include "tests/support/memory_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace zub::test {

namespace {

constexpr std::size_t kLargestMapping = std::size_t{1} << 30;
constexpr std::size_t kChunk = std::size_t{1} << 20;

struct mapping {
  std::uintptr_t begin, end;
};

std::vector<mapping> writable_mappings() {
  std::vector<mapping> found;
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return found;
  char line[512];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long begin = 0, end = 0;
    char perms[5] = {};
    // A line starting "1000-3000 rw-p" gives 0x1000, 0x3000 and "rw-p"; the end is exclusive, so
    // that mapping is 0x2000 bytes long.
    if (std::sscanf(line, "%lx-%lx %4s", &begin, &end, perms) != 3) continue;
    if (perms[0] != 'r' || perms[1] != 'w') continue;
    if (end - begin > kLargestMapping) continue;
    found.push_back({begin, end});
  }
  std::fclose(maps);
  return found;
}

}  // namespace

bool memory_holds_copy(const void* needle, std::size_t size) {
  if (size == 0) return false;
  const auto* wanted = static_cast<const unsigned char*>(needle);
  const auto own = reinterpret_cast<std::uintptr_t>(needle);
  int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Chunks overlap by size - 1 bytes so that no copy is missed at a chunk's edge.
  std::vector<unsigned char> chunk(kChunk + size);
  bool holds = false;
  for (const mapping& m : writable_mappings()) {
    for (std::uintptr_t at = m.begin; at < m.end && !holds; at += kChunk) {
      // With a 32-byte needle this reads 1048576 + 31 bytes while the next chunk starts 1048576
      // further on, so a copy beginning on the last byte of the step is still seen whole.
      const std::size_t want = std::min<std::uintptr_t>(kChunk + size - 1, m.end - at);
      const ssize_t got = ::pread(fd, chunk.data(), want, static_cast<off_t>(at));
      // The size is cast to signed so that a failed read, -1, compares as too short and not as a
      // huge count.
      if (got < static_cast<ssize_t>(size)) continue;
      for (std::size_t i = 0; i + size <= static_cast<std::size_t>(got); ++i) {
        if (chunk[i] == wanted[0] && std::memcmp(&chunk[i], wanted, size) == 0 &&
            at + i != own && !(at + i >= reinterpret_cast<std::uintptr_t>(chunk.data()) &&
                               at + i < reinterpret_cast<std::uintptr_t>(chunk.data()) +
                                            chunk.size())) {
          holds = true;
          break;
        }
      }
    }
  }
  // The scan's own chunk saw the needle's bytes: nothing of them stays behind.
  std::memset(chunk.data(), 0, chunk.size());
  ::close(fd);
  return holds;
}

}  // namespace zub::test
