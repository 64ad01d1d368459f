/*
 * Prefixes program names with ZUB_BIN_DIR and puts czub's path before the caller's arguments,
 * which must not repeat it.
 */
#include "tests/support/programs.h"

namespace zub::test {

std::string program_path(const std::string& name) { return std::string(ZUB_BIN_DIR) + "/" + name; }

child_result czub(const std::vector<std::string>& args, const child_options& options) {
  std::vector<std::string> argv{program_path("czub")};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_child(argv, options);
}

}  // namespace zub::test
