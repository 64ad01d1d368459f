// Reading a secret that another computer's zubsc sent on standard input.
#pragma once

#include <cstddef>

#include "platform/secret_buffer.h"

namespace zub {

// The longest password zubsc reads.
inline constexpr std::size_t kMaxSecretLine = 4096;

// Reads all of standard input (a secret another computer sent) into `data`. False when it
// holds more than `limit` bytes or cannot be read.
bool read_secret_input(secret_buffer& data, std::size_t limit);

}  // namespace zub
