#include "protocols/modules.h"

namespace zub {

void register_protocol_modules() {
  static const bool registered = [] {
    // Each module adds its registration call here.
    return true;
  }();
  (void)registered;
}

}  // namespace zub
