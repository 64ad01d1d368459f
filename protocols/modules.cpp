#include "protocols/modules.h"

#include "protocols/redirect_modules.h"

namespace zub {

void register_protocol_modules() {
  static const bool registered = [] {
    // Each module adds its registration call here.
    register_redirect_modules();
    return true;
  }();
  (void)registered;
}

}  // namespace zub
