#include "platform/memory.h"

#include <malloc.h>

namespace zub {

namespace {

// Free memory at the top of the heap beyond this goes back to the system by itself; below
// it only when asked. Large enough that connections coming and going never reach it.
constexpr int kept_free_bytes = 256 << 20;

}  // namespace

void keep_freed_memory_for_reuse() { ::mallopt(M_TRIM_THRESHOLD, kept_free_bytes); }

void return_free_memory() { ::malloc_trim(0); }

}  // namespace zub
