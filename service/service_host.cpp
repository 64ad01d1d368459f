#include "service/service_host.h"

#include "iolib/eventlog.h"
#include "platform/secret_buffer.h"
#include "protocols/modules.h"
#include "service/service_params.h"
#include "service/worker_slot.h"
#include "service/zubworker.h"
#include "svcctl/svcctl.h"

#include <openssl/bio.h>

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace zub {

namespace {

constexpr DWORD start_wait_hint_ms = 3000;
constexpr DWORD stop_wait_hint_ms = 3000;

// What the service reports to the service control manager, shared by the service-main
// thread and the control handler (the dispatcher's thread).
struct service_state {
    std::mutex mutex;
    SERVICE_STATUS status{};
    SERVICE_STATUS_HANDLE handle{};
    DWORD check_point = 1;
    int server_mode = 1;
};

service_state& state()
{
    static service_state s;
    return s;
}

// The event-log sink of the service's messages, under the source "zubd".
BIO* make_event_sink()
{
    BIO* sink = BIO_new(BIO_s_syslog());
    if (sink)
        BIO_ctrl(sink, SYSLOG_CTRL_SET_SOURCE, 0, const_cast<char*>("zubd"));
    return sink;
}

void log_front_end(const char* text)
{
    BIO* sink = make_event_sink();
    if (sink) {
        BIO_puts(sink, text);
        BIO_free(sink);
    }
}

// The path of this program's file, or `fallback` when the system does not tell it.
std::string own_program_path(const char* fallback)
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return fallback;
    return std::string(path, static_cast<std::size_t>(length));
}

} // namespace

int report_service_status(DWORD state_code, DWORD exit_code, DWORD wait_hint, DWORD service_code)
{
    service_state& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    // A stop that came while the session was being built wins over the later news that the
    // session runs: the service goes from stop-pending straight to stopped.
    if (state_code == SERVICE_RUNNING && s.status.current_state == SERVICE_STOP_PENDING)
        return 1;
    s.status.service_type = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
    s.status.current_state = state_code;
    // A stop is accepted while the session starts as well: it ends the start (the wait for a
    // password included), so a service that waits on its user can always be stopped.
    s.status.controls_accepted = state_code == SERVICE_STOPPED ? 0 : SERVICE_ACCEPT_STOP;
    s.status.win32_exit_code = exit_code;
    s.status.service_specific_exit_code =
        exit_code == ERROR_SERVICE_SPECIFIC_ERROR ? service_code : 0;
    s.status.wait_hint = wait_hint;
    if (state_code == SERVICE_RUNNING || state_code == SERVICE_STOPPED)
        s.status.check_point = 0;
    else
        s.status.check_point = s.check_point++;
    if (!SetServiceStatus(s.handle, &s.status)) {
        log_front_end("SetServiceStatus");
        return 0;
    }
    return 1;
}

void service_stop()
{
    published_worker().request_stop();
}

void service_ctrl_handler(DWORD control)
{
    if (control == SERVICE_CONTROL_STOP) {
        report_service_status(SERVICE_STOP_PENDING, ERROR_SUCCESS, stop_wait_hint_ms);
        service_stop();
        return;
    }
    DWORD current;
    {
        service_state& s = state();
        std::lock_guard<std::mutex> hold(s.mutex);
        current = s.status.current_state;
    }
    report_service_status(current, ERROR_SUCCESS, 0);
}

start_failure service_run(DWORD argc, char** args)
{
    BIO* sink = make_event_sink();
    if (!sink)
        return start_failure_session;
    report_service_status(SERVICE_START_PENDING, ERROR_SUCCESS, start_wait_hint_ms);

    const std::string service_name = argc > 0 && args[0] ? args[0] : "";
    std::string config_path;
    secret_buffer password;
    start_failure failure = start_failure_parameters;
    if (read_service_parameters(sink, service_name, config_path, password)) {
        if (!has_service_prefix(service_name)) {
            BIO_printf(sink, "invalid session name %s", service_name.c_str());
            failure = start_failure_service_name;
        } else {
            const int ran =
                worker_run(sink, config_path, password, session_of_service(service_name),
                           state().server_mode, published_worker(),
                           [] { report_service_status(SERVICE_RUNNING, ERROR_SUCCESS, 0); });
            // A start that a stop request ended did what was asked of it.
            failure = ran || published_worker().stop_requested() ? start_failure_none
                                                                 : start_failure_session;
        }
    }
    password.clear();
    BIO_free(sink);
    return failure;
}

void service_main(DWORD argc, char** args)
{
    service_state& s = state();
    const char* name = argc > 0 && args[0] ? args[0] : "";
    s.handle = RegisterServiceCtrlHandler(name, service_ctrl_handler);
    if (!s.handle)
        return;
    if (!report_service_status(SERVICE_START_PENDING, ERROR_SUCCESS, start_wait_hint_ms))
        return;
    const start_failure failure = service_run(argc, args);
    if (failure == start_failure_none)
        report_service_status(SERVICE_STOPPED, ERROR_SUCCESS, 0);
    else
        report_service_status(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, 0, failure);
}

int service_program_main(int server_mode)
{
    state().server_mode = server_mode;
    register_protocol_modules();
    SERVICE_TABLE_ENTRY table[] = {{const_cast<char*>("zubss"), service_main}, {nullptr, nullptr}};
    if (StartServiceCtrlDispatcher(table))
        return 0;
    const DWORD reason = GetLastError();
    if (reason != ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
        log_front_end("StartServiceCtrlDispatcher failed");
        return 1;
    }
    // Run by hand (from a terminal or a script): the person who did needs to hear how it runs,
    // with the program's own path, so that the command works from any working directory. The
    // machine's event log is no place for that: nothing of a service went wrong.
    const char* program = server_mode ? "zubss" : "zubcc";
    std::fprintf(stderr,
                 "%s runs as a service: install it with 'zubsc install SESSION %s CONFIG' and "
                 "start it with 'zubsc start SESSION'\n",
                 program, own_program_path(program).c_str());
    return 2;
}

} // namespace zub
