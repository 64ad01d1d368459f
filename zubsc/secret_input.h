// Reading a secret (a password) from standard input, without echo at a terminal.
#pragma once

#include <cstddef>

#include "platform/secret_buffer.h"

namespace zub {

// The longest secret line read from standard input.
inline constexpr std::size_t kMaxSecretLine = 4096;

// Reads one line of standard input into `line` (without the line end), echo off at a
// terminal, where `prompt` is shown first. One character past kMaxSecretLine is kept so that
// the caller can refuse a longer line. False at the end of input before any character.
bool read_secret_line(const char* prompt, secret_buffer& line);

// Reads all of standard input (a secret another computer sent) into `data`. False when it
// holds more than `limit` bytes or cannot be read.
bool read_secret_input(secret_buffer& data, std::size_t limit);

}  // namespace zub
