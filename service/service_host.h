#pragma once
// The service shell of the agent programs: program entry, service-main function, control
// handler and status reports. zubss and zubcc are this one source built twice; they differ
// only in the mode they hand to the worker.

#include "platform/scm.h"

#include <string>

namespace zub {

// Why a start failed: the service-specific exit code a service reports with
// ERROR_SERVICE_SPECIFIC_ERROR when it stops without having run its session. The event log
// holds the details.
enum start_failure : DWORD {
    start_failure_none = 0,          // the session ran, or a stop request ended the start
    start_failure_parameters = 1,    // the service's parameters could not be read
    start_failure_service_name = 2,  // the service name does not name a session
    start_failure_session = 3,       // the session could not be built or did not come up
};

// The program entry: runs the service dispatcher. `server_mode` is 1 in the server-mode
// program, 0 in the client-mode program. Returns the process's exit status: 0 after the
// service has run; 2 when the program was not started by the service control manager (it
// says on standard error how to install and start it); 1 when the dispatcher failed
// otherwise. Dispatcher failures also go to the event log.
int service_program_main(int server_mode);

// The service-main function: registers the control handler, runs the session and reports
// the service's states until stopped; a start that failed stops with
// ERROR_SERVICE_SPECIFIC_ERROR and its start_failure. args[0] is the service's name.
void service_main(DWORD argc, char** args);

// The control handler: stop, and interrogate (re-reports the current state).
void service_ctrl_handler(DWORD control);

// Reports a state to the service control manager; nonzero on success. `service_code` is the
// service-specific exit code that goes with ERROR_SERVICE_SPECIFIC_ERROR.
int report_service_status(DWORD state, DWORD exit_code, DWORD wait_hint,
                          DWORD service_code = 0);

// Runs one session for the service named args[0]; answers why the start failed
// (start_failure_none when the session ran or a stop request ended the start).
start_failure service_run(DWORD argc, char** args);

// The stop path: ends the running session, or a start that is still under way.
void service_stop();

} // namespace zub
