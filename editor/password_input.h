#pragma once
// Reading a password from the user's terminal without echo.

#include <cstddef>
#include <string_view>

namespace zub {

enum class password_read {
    ok,            // a line was read and fits the buffer
    end_of_input,  // the input ended before a line was read
    too_long,      // the line did not fit; the buffer was wiped
    mismatch,      // the second entry differed from the first; the buffer was wiped
    failed,        // the terminal could not be read or set up
};

// Prints `prompt` and reads one line into `buffer` (of `size` bytes, terminated), from the
// controlling terminal when there is one, else from standard input. Echo is turned off while
// a terminal is read. With `verify` the line is asked a second time and both must match.
// A line never overruns or is cut to fit: a line that does not fit is refused as too_long.
password_read read_password(std::string_view prompt, char* buffer, std::size_t size, bool verify);

}  // namespace zub
