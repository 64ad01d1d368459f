// Shell command lines for the tools the tests drive (openssl, curl, ...).
#pragma once

#include <string>

namespace zub::test {

// The text as one shell word.
std::string shell_quote(const std::string& text);

// Runs a shell command line with its output in `log` (replaced) and no input; true when it
// exits with 0.
bool run_shell(const std::string& command, const std::string& log = "/dev/null");

}  // namespace zub::test
