// The service control manager, both sides.
//
// A service is the registry key HKEY_LOCAL_MACHINE "SYSTEM\CurrentControlSet\Services\<name>"
// with the values ImagePath (the program), DisplayName, Start (2 automatic, 3 on demand,
// 4 disabled), Type and ErrorControl; the service's own settings go into its "Parameters"
// subkey.
//
// Client side: OpenSCManager, CreateService, OpenService, StartService, ControlService,
// QueryServiceStatus, DeleteService, CloseServiceHandle. Failures answer null or FALSE and leave
// the Win32 number in GetLastError(): ERROR_SERVICE_ALREADY_RUNNING (1056),
// ERROR_SERVICE_DOES_NOT_EXIST (1060), ERROR_SERVICE_CANNOT_ACCEPT_CTRL (1061),
// ERROR_SERVICE_NOT_ACTIVE (1062), ERROR_SERVICE_EXISTS (1073), ...
//
// Start runs the program detached (own session, standard streams on /dev/null, working
// directory "/") as `ImagePath <service name> [arguments...]` with the environment variable
// ZUB_SERVICE set to the service name.
//
// Service side: the program calls StartServiceCtrlDispatcher, which runs the service-main
// function on a thread of its own while the calling thread serves the service's control
// socket $ZUB_ROOT/run/services/<name>.ctl (mode 0600, administrators only) and calls the
// control handler for stop and interrogate requests. SetServiceStatus writes the status
// atomically to $ZUB_ROOT/run/services/<name>.status together with the process id; a query of
// a service whose process is gone answers stopped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/winerror.h"

namespace zub {

struct sc_handle;
using SC_HANDLE = sc_handle*;

// Access rights (kept for the familiar call shape; the file permissions of the registry and
// of $ZUB_ROOT/run decide what a caller may do).
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_INTERROGATE = 0x0080;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

// Service types.
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x010;
constexpr DWORD SERVICE_INTERACTIVE_PROCESS = 0x100;

// Start types.
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;

constexpr DWORD SERVICE_ERROR_NORMAL = 1;

// Current states.
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

// Control codes.
constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;

// Controls accepted.
constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;

// More Win32 numbers of this layer.
constexpr DWORD ERROR_SERVICE_DISABLED = 1058;
constexpr DWORD ERROR_PROCESS_ABORTED = 1067;

struct SERVICE_STATUS {
  DWORD service_type = 0;
  DWORD current_state = 0;
  DWORD controls_accepted = 0;
  DWORD win32_exit_code = 0;
  DWORD service_specific_exit_code = 0;
  DWORD check_point = 0;
  DWORD wait_hint = 0;
};

// ---- client side ----

// Opens the service control manager of a computer (null or is_local_computer: this one).
// Another computer is reached with ssh (platform/remote.h): each operation on its handles, and
// on the services opened through it, runs one zubsc verb there; ERROR_BAD_NETPATH when it
// cannot be reached, ERROR_INVALID_NAME for a name that cannot be handed to ssh. Its services'
// runs (query_service_runs) are not read from here: ERROR_NOT_SUPPORTED.
SC_HANDLE OpenSCManager(const char* machine, const char* database, DWORD access);

// Creates a service (own process; runs as root). ERROR_SERVICE_EXISTS when a key of that name
// exists, ERROR_INVALID_NAME for an empty name, one longer than 256 characters or one holding
// '/' or '\'.
SC_HANDLE CreateService(SC_HANDLE scm, const char* name, const char* display_name, DWORD access,
                        DWORD service_type, DWORD start_type, DWORD error_control,
                        const char* image_path);

SC_HANDLE OpenService(SC_HANDLE scm, const char* name, DWORD access);

// Starts the program. The call returns once the program runs (state start-pending); whether
// it reaches running is for the caller to poll. ERROR_SERVICE_ALREADY_RUNNING when it runs,
// ERROR_SERVICE_DISABLED, ERROR_FILE_NOT_FOUND or ERROR_ACCESS_DENIED when the program cannot
// be run.
BOOL StartService(SC_HANDLE service, DWORD argc, const char** argv);

// Sends a control (stop, interrogate) and fills `status` with the state the service reports
// after it. ERROR_SERVICE_NOT_ACTIVE when it does not run, ERROR_SERVICE_CANNOT_ACCEPT_CTRL
// while it does not accept the control yet (or any more), ERROR_INVALID_SERVICE_CONTROL for a
// control it never accepts, ERROR_SERVICE_REQUEST_TIMEOUT when it does not answer in time.
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);

// Removes the service's key. A service whose process still runs keeps running until it ends;
// stop it first.
BOOL DeleteService(SC_HANDLE service);

BOOL CloseServiceHandle(SC_HANDLE handle);

struct sc_handle_closer {
  void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using unique_sc_handle = std::unique_ptr<sc_handle, sc_handle_closer>;

struct service_config {
  std::string name;
  std::string display_name;
  std::string image_path;
  DWORD service_type = 0;
  DWORD start_type = 0;
  DWORD error_control = 0;
};

// The service's configuration (QueryServiceConfig).
BOOL query_service_config(SC_HANDLE service, service_config& config);

// The names of all installed services (keys under Services that name a program), sorted.
BOOL enum_services(SC_HANDLE scm, std::vector<std::string>& names);

// One process that StartService started for a service: its pid and the time of the start as
// the event log writes time stamps (so the service's own event-log lines are those of its
// pids, written at or after their start).
struct service_run {
  pid_t pid = 0;
  std::string started;
};

// The service's latest runs, oldest first; none when it never ran.
BOOL query_service_runs(SC_HANDLE service, std::vector<service_run>& runs);

// Ends the process of a service that does not stop by itself: SIGTERM, and SIGKILL when it
// still runs after `grace`. TRUE once no process of the service runs (also when none ran);
// FALSE with ERROR_SERVICE_REQUEST_TIMEOUT when it is still there afterwards.
BOOL end_service_process(SC_HANDLE service, std::chrono::milliseconds grace);

// A text for a state number ("RUNNING", "STOPPED", ...).
const char* service_state_name(DWORD state);

// ---- service side ----

using SERVICE_MAIN_FUNCTION = void (*)(DWORD argc, char** argv);
using HANDLER_FUNCTION = void (*)(DWORD control);

struct SERVICE_TABLE_ENTRY {
  const char* name;
  SERVICE_MAIN_FUNCTION service_main;
};

struct service_status_slot;
using SERVICE_STATUS_HANDLE = service_status_slot*;

// Runs the service: the first entry's service-main function gets (service name, start
// arguments...) on its own thread while this thread answers controls. Returns TRUE after
// service-main has returned. FALSE with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when the
// program was not started as a service (ZUB_SERVICE unset), ERROR_SERVICE_ALREADY_RUNNING when
// another process serves the same service.
BOOL StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table);

// Registers the control handler of the running service; null with
// ERROR_SERVICE_DOES_NOT_EXIST when `name` is not the service being run.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const char* name, HANDLER_FUNCTION handler);

// Reports the service's status (written to its status file with this process's id).
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status);

}  // namespace zub
