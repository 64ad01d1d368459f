// The programs this build makes, as the tests run them.
#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace zub::test {

// The path of a built program (czub, zubserve, zubsc, ...).
std::string program_path(const std::string& name);

// czub with the given arguments (the program name is added), run to its end.
child_result czub(const std::vector<std::string>& args, const child_options& options = {});

}  // namespace zub::test
