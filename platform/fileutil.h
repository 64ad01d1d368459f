// Whole-file reads and atomic writes for the file-backed layers.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include <string>
#include <string_view>

namespace zub {

// Writes `data` to `path` so that a reader sees either the old or the new file, never a part:
// a temporary file beside it ("#<name>.<pid>.<n>.tmp", created exclusively and never through a
// link), fsync, rename, fsync of the directory. The file gets `mode`. 0 on success, else an
// errno value.
int write_file_atomic(const std::string& path, std::string_view data, mode_t mode);

// Reads the whole file into `out`. 0 on success, else an errno value (ENOENT when missing).
// Files may hold secrets: the read buffer is wiped, and `out` is sized once for a regular
// file, so no copy of the contents stays behind in freed memory (the caller wipes `out`).
int read_whole_file(const std::string& path, std::string& out);

// Text form of a field in the layers' line-based files: printable ASCII and blanks stay, every
// other byte (and '%') becomes %XX, so TAB and LF can separate fields and lines.
std::string encode_field_text(std::string_view text);
// Back from encode_field_text; false for a malformed text. `out` is sized once, as above.
bool decode_field_text(std::string_view text, std::string& out);

// A field holding a 32-bit number in decimal (digits only, at most 4294967295); false for
// anything else.
bool parse_decimal_field(std::string_view text, std::uint32_t& value);

// The directory part of a path ("." when there is none).
std::string parent_directory(const std::string& path);

}  // namespace zub
