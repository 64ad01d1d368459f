#include "manager/core/startup_args.h"

#include <cstring>

namespace zub {

std::string startup_path(int argc, const char* const* argv) {
  std::string path;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-f") == 0) path = argv[++i];
  }
  return path;
}

}  // namespace zub
