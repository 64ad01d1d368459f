// The manager's command line: "-f" followed by a configuration file path opens that file at
// start (and shows no splash window). Arguments are compared exactly; the last "-f" wins;
// "-f" as the last argument and every other argument are ignored.
#pragma once

#include <string>

namespace zub {

std::string startup_path(int argc, const char* const* argv);

// "--help" or "--version" alone on the command line, answered on standard output before any
// window (or display) is needed: true when it was one of them.
bool answered_help_or_version(int argc, const char* const* argv);

}  // namespace zub
