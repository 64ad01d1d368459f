// Looking for a secret in the test process's own memory, to show that code wiped every copy it
// made (freed memory included: the sanitizer's allocator keeps freed blocks unchanged for a
// while, so a copy freed without wiping is still there to be found).
#pragma once

#include <cstddef>

namespace zub::test {

// True when some writable memory of this process, other than the `size` bytes at `needle`
// themselves, holds those bytes. Reads through /proc/self/mem, so no sanitizer sees the reads;
// mappings larger than 1 GiB (the sanitizer's shadow) are passed over.
bool memory_holds_copy(const void* needle, std::size_t size);

}  // namespace zub::test
