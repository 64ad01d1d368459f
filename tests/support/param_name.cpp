/*
 * Turns "tls-1.3" into "tls_1_3"; the unsigned cast keeps isalnum defined for negative chars.
 */
#include "tests/support/param_name.h"

#include <cctype>

namespace zub::test {

std::string as_test_name(const std::string& text) {
  std::string name = text;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

}  // namespace zub::test
