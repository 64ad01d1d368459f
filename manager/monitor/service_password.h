// The password a starting agent service waits for. A service installed without a stored
// password posts a request when it starts (platform/askpass.h); the manager finds the request
// of the session it activates and answers it, as 'zubsc password' does. The requests are
// this computer's: another computer's services are answered there.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "platform/askpass.h"

namespace zub {

// The pending request of the session's service on `computer`, leaving out the requests whose
// ids are in `asked` (the user was asked about them already); none for another computer.
std::optional<password_request> pending_password_request(const std::string& computer,
                                                         const std::string& session,
                                                         const std::set<std::string>& asked);

}  // namespace zub
