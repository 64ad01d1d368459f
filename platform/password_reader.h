// Reading a password from the user, one way for czub, zubserve and zubsc.
//
// At a terminal the echo goes off before the prompt is shown, so an answer typed the moment
// the prompt appears is never shown, and it comes back when the line has been read, also when
// SIGINT, SIGTERM, SIGQUIT or SIGHUP ends the program meanwhile. Nothing typed is dropped: what
// is typed after the line stays for the next read. A line never overruns or is cut to fit: a
// longer one is refused whole.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/secret_buffer.h"

namespace zub {

// Where the password comes from.
enum class password_source {
  // The controlling terminal when the process has one, else standard input; the prompt goes
  // to the terminal, or to standard error (czub and zubserve: `setsid -w czub ... < file`).
  controlling_terminal,
  // Standard input, its echo turned off when it is a terminal; the prompt goes to standard
  // error at a terminal only (zubsc, which a script feeds a password file while a user sits
  // at the terminal).
  standard_input,
};

enum class password_read {
  ok,            // a line was read, at most the longest length
  end_of_input,  // the input ended before a line was read
  too_long,      // the line was longer than the longest length
  mismatch,      // the second entry differed from the first
  failed,        // the input could not be read
};

// Shows `prompt` and reads one line into `line` (without its LF, and without a CR before it).
// With `verify` the line is asked a second time ("Verifying - " and the prompt) and both must
// match. Anything but ok leaves `line` empty.
password_read read_password(std::string_view prompt, secret_buffer& line,
                            std::size_t longest, password_source source, bool verify = false);

}  // namespace zub
