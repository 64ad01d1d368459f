#pragma once
// czub's command line: option parsing into the request record, and the usage text.

#include "editor/cmdstate.h"

#include <array>
#include <cstdio>
#include <string>

namespace zub {

// What the command line gives beyond the request record. The texts point into argv.
struct czub_options {
    const char* config_path = nullptr;             // -f; null: the default path
    const char* random_files = nullptr;            // -S, names joined by ':'
    std::array<const char*, 4> partner_fields{};   // -U, -b, -q; null-terminated from the front
};

enum class parse_outcome {
    ok,
    usage,    // the command line breaks the rules: print the usage
    refused,  // an option value was refused; `error` says why
};

// The longest password and configuration path czub accepts (its buffers hold 256 bytes).
inline constexpr std::size_t max_password_length = password_buffer_size - 1;
inline constexpr std::size_t max_config_path_length = 255;

// Parses argv (GNU getopt rules) into `st` and `opts`. A -z password is copied into
// `password` (password_buffer_size bytes) and wiped from argv at once. `st` must be fresh.
parse_outcome parse_czub_options(int argc, char** argv, cmdstate& st, czub_options& opts,
                                 char* password, std::string& error);

// The default configuration path: $HOME/.zubrc, or .zubrc without HOME. Empty when HOME is
// too long for the path buffer.
std::string default_config_path();

// Writes the usage text.
void print_usage(std::FILE* out);

// Writes the program's name and the suite's version.
void print_version(std::FILE* out);

}  // namespace zub
