// What zubsc's verbs do with one service: find it by its name or its session's name, wait for
// a state within the timeout, start it (also by waiting for a start that is already under
// way) and stop it. Each answers an exit status and says on standard output or error what
// happened.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/scm.h"
#include "zubsc/verb_table.h"

namespace zub {

// ", service-specific code N" for a status whose exit code is ERROR_SERVICE_SPECIFIC_ERROR,
// else the empty text.
std::string service_specific_code_text(const SERVICE_STATUS& status);

// The service control manager of the computer (empty: this one), or null after the failure
// message.
unique_sc_handle open_manager(const std::string& computer);

// Runs zubsc's `words` on another computer and shows what it printed: its standard output on
// `out`, each line after `indent`, its standard error on ours. Its exit status, or kExitFailure
// after the message when it could not be run.
int show_remote_verb(const std::string& computer, const std::vector<std::string>& words,
                     std::FILE* out, const std::string& indent);

// The service a user means by `name`: the service of that name, else the agent service of
// the session of that name ("web" = "ZUB Server - web"), else `name` itself (so that the error
// names what was typed).
std::string resolve_service_name(SC_HANDLE scm, const std::string& name);

// Opens the service a user means; null after the failure message. `service_name` is its name.
unique_sc_handle open_named_service(SC_HANDLE scm, const std::string& name,
                                    std::string& service_name);

// Polls until the service is in `wanted` (true), has stopped while it was to run, or the
// timeout has passed (false). `status` is the last status read.
bool wait_for_state(SC_HANDLE service, DWORD wanted, int timeout_seconds, SERVICE_STATUS& status);

// Starts the service of `computer` (empty: this one) and, with `wait`, waits until it runs. A
// start that is already under way is waited for in the same way, and its outcome reported. A
// start that fails shows the service's own event-log lines of that start (of another computer:
// its latest lines).
int start_service(const std::string& computer, SC_HANDLE scm, const std::string& name,
                  const std::vector<std::string>& args, bool wait, int timeout_seconds);

// Asks the service to stop; "not running" is no failure. True when the request went out or
// the service does not run; false after the failure message.
bool send_stop(SC_HANDLE service, const std::string& name, bool& was_running);

// Stops the service and waits until it has stopped; a service that does not stop within the
// timeout is a failure.
int stop_service(SC_HANDLE scm, const std::string& name, int timeout_seconds);

}  // namespace zub
