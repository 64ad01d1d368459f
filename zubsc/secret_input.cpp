/*
 * Reads standard input into a secret buffer, leaving it empty on failure.
 */
#include "zubsc/secret_input.h"

#include <unistd.h>

namespace zub {

bool read_secret_input(secret_buffer& data, std::size_t limit) {
  if (read_secret_fd(STDIN_FILENO, data, limit) == 0) return true;
  data.clear();
  return false;
}

}  // namespace zub
