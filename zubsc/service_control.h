// What zubsc's verbs do with one service: find it by its name or its session's name, wait for
// a state within the timeout, start it (also by waiting for a start that is already under
// way) and stop it. Each answers an exit status and says on standard output or error what
// happened.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/remote.h"
#include "platform/scm.h"
#include "zubsc/verb_table.h"

namespace zub {

// "exit code N: <its text>", and for ERROR_SERVICE_SPECIFIC_ERROR "; service-specific code M"
// with what the agent service means by it.
std::string exit_code_text(const SERVICE_STATUS& status);

// The service control manager of the computer (empty: this one), or null after the failure
// message.
unique_sc_handle open_manager(const std::string& computer);

// Runs zubsc's `words` on another computer, with `input` on its standard input and `limit` for
// the whole call, and shows what it printed: its standard output on `out`, each line after
// `indent`, its standard error on ours. Its exit status, or kExitFailure after the message when
// it could not be run.
int show_remote_verb(const std::string& computer, const std::vector<std::string>& words,
                     std::FILE* out, const std::string& indent, std::string_view input = {},
                     std::chrono::milliseconds limit = kRemoteCallLimit);

// Runs the user's verb, with its words and this run's timeout, on the other computer of the
// call by that computer's own zubsc (its run-verb): the verb costs one call there, not one for
// each step. That zubsc answers before it runs the verb, within the remote layer's limit, or
// the computer cannot be reached ("cannot open the service control manager of HOST: ...");
// the verb may take its own waits beyond that. Shows what the verb printed; its exit status.
int run_verb_there(const verb_call& call, const std::string& verb, std::string_view input = {});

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

// Waits until the service of `computer` (empty: this one) that was asked to start runs, and
// says "<name>: <done>"; when it stops or the timeout passes, says why it did not run (the
// service's event-log lines of that start) and answers kExitFailure.
int await_running(const std::string& computer, SC_HANDLE service, const std::string& name,
                  int timeout_seconds, const char* done);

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
