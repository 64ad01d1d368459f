// Why an agent service did not start, in its own words: the latest event-log lines of its
// service, as zubsc shows them. The main window adds them to the error list of a failed
// activation, so the user sees the agent's reason (a wrong password, a port in use, ...) and
// not only that the service never reached running.
#pragma once

#include <cstddef>
#include <string>

namespace zub {

// How many of a failed start's lines are shown.
inline constexpr std::size_t kFailedStartEventLines = 20;

// The latest `count` event-log lines of the agent service of `session` on `computer`, one per
// line: on this computer those of the service's latest run; on another computer (reached with
// ssh, within the remote layer's time limit) its zubsc's latest lines of that service. The
// empty text when there are none or they cannot be read.
std::string service_event_lines(const std::string& computer, const std::string& session,
                                std::size_t count = kFailedStartEventLines);

}  // namespace zub
