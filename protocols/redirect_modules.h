// The Progress and Oracle modules as the session listener knows them.
#pragma once

namespace zub {

// Makes "progress" and "oracle" sessions known to the session listener in both modes.
void register_redirect_modules();

}  // namespace zub
