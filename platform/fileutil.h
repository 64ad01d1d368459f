// Whole-file reads and atomic writes for the file-backed layers, and the checks of the files and
// folders they use.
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

// What opening a file for reading found.
enum class read_open { regular, missing, not_regular, failed };

// Opens a file for reading without waiting on it: a FIFO or a device in its place would block
// the open, or the first read, for as long as nobody writes to it, so the file is opened
// non-blocking and checked to be a regular file before anything is read from it. With
// `regular`, `fd` is the descriptor (blocking again, close-on-exec) and the caller closes it;
// otherwise `fd` is -1, and with `failed` `error` is the errno value (`missing`: ENOENT).
read_open open_regular_for_reading(const std::string& path, int& fd, int& error);

// Gives the open file `fd` the owner and group of the file at `model`, and with `with_mode` its
// permission bits as well, so that a file written in its place or beside it by another user
// (root editing a user's file) stays its owner's. The bits are copied only once the owner is
// the model's, so that a copy never lets another group read it. Nothing is changed when
// `model` does not exist. A symbolic link at `model` is not followed: ELOOP, nothing changed.
// 0, or an errno value (EPERM: only root gives a file away).
int take_owner_of(int fd, const std::string& model, bool with_mode);

// The value of a hexadecimal digit, in either case; -1 for any other character.
int hex_digit_value(char c);

// Text form of a field in the layers' line-based files: printable ASCII and blanks stay, every
// other byte (and '%') becomes %XX, so TAB and LF can separate fields and lines.
std::string encode_field_text(std::string_view text);
// Back from encode_field_text; false for a malformed text. `out` is sized once, as above.
bool decode_field_text(std::string_view text, std::string& out);

// A field holding a 32-bit number in decimal (digits only, at most 4294967295); false for
// anything else.
bool parse_decimal_field(std::string_view text, std::uint32_t& value);

// Whether `dir` is a directory of this user's that no one else may enter (made with mode 0700
// when missing), as a shared place such as /tmp must be before anything is put in it: the empty
// text when it is, else why not, naming the directory.
std::string private_dir_problem(const std::string& dir);

// The directory part of a path ("." when there is none).
std::string parent_directory(const std::string& path);

}  // namespace zub
