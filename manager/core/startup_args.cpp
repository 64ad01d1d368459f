/*
 * Both functions read argv from index 1, past the program name, and keep no state between calls.
 */
#include "manager/core/startup_args.h"

#include <cstdio>
#include <cstring>

namespace zub {

std::string startup_path(int argc, const char* const* argv) {
  std::string path;
  // The bound i + 1 < argc keeps argv[++i] in range. The value is stepped over, so "-f -f x" gives
  // the path "-f" and ignores x.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-f") == 0) path = argv[++i];
  }
  return path;
}

bool answered_help_or_version(int argc, const char* const* argv) {
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "--help") == 0) {
    std::printf("ZUB manager version %s\n"
                "usage: zubmgr [-f configuration-file]\n"
                "       zubmgr --help | --version\n"
                "  -f  open this configuration file at start\n",
                ZUB_VERSION);
  } else if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("zubmgr %s\n", ZUB_VERSION);
  } else {
    return false;
  }
  return true;
}

}  // namespace zub
