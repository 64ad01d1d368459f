/*
 * Single-quotes text for the shell and runs commands through std::system.
 */
#include "tests/support/shell.h"

#include <cstdlib>

namespace zub::test {

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    // Single quotes allow no escape inside, so it's becomes 'it'\''s'.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

bool run_shell(const std::string& command, const std::string& log) {
  const std::string line = "(" + command + ") >" + shell_quote(log) + " 2>&1 </dev/null";
  return std::system(line.c_str()) == 0;
}

}  // namespace zub::test
