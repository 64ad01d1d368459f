// The process's heap towards the system.
#pragma once

namespace zub {

// Returns the heap's free pages to the system, so that the memory of connections that have
// closed stops counting against the process (the allocator keeps it otherwise).
void return_free_memory();

}  // namespace zub
