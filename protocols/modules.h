// The protocol modules an agent knows. A program that runs sessions calls
// register_protocol_modules once before it builds its first listener; each module then makes
// its factories known to the session listener under its session protocol name.
#pragma once

namespace zub {

// Registers every protocol module's factories; calling it again changes nothing.
void register_protocol_modules();

}  // namespace zub
