// The process's heap towards the system.
#pragma once

namespace zub {

// From now on the heap keeps what is freed for reuse instead of handing its top back to the
// system whenever a large block goes: a busy connection frees and takes its record buffers
// again and again, and every round trip through the system costs page faults. What the heap
// keeps goes back when return_free_memory is called.
void keep_freed_memory_for_reuse();

// Returns the heap's free pages to the system, so that the memory of connections that have
// closed stops counting against the process.
void return_free_memory();

}  // namespace zub
