#include "zubsc/secret_input.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace zub {

bool read_secret_line(const char* prompt, secret_buffer& line) {
  line.clear();
  bool tty = ::isatty(STDIN_FILENO) != 0;
  termios saved{};
  bool echo_off = false;
  if (tty) {
    std::fprintf(stderr, "%s", prompt);
    std::fflush(stderr);
    if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
      echo_off = true;
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
  }
  bool any = false;
  char c = 0;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    if (c == '\n') break;
    if (line.size() <= kMaxSecretLine) line.push_back(c);
  }
  c = 0;
  if (tty) {
    // Only settings that were read are put back: an all-zero termios would wreck the terminal.
    if (echo_off) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fprintf(stderr, "\n");
  }
  if (!line.empty() && line.data()[line.size() - 1] == '\r') line.truncate(line.size() - 1);
  return any;
}

bool read_secret_input(secret_buffer& data, std::size_t limit) {
  if (read_secret_fd(STDIN_FILENO, data, limit) == 0) return true;
  data.clear();
  return false;
}

}  // namespace zub
