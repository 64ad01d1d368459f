// The service side of the service control manager: the dispatcher, the control handler's
// registration and the status reports.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/askpass.h"
#include "platform/fileutil.h"
#include "platform/scm.h"
#include "platform/scmstate.h"
#include "platform/unixsock.h"
#include "platform/zubroot.h"

namespace zub {

// The one service this process runs.
struct service_status_slot {
  // Guards the other fields. The service's threads report through SetServiceStatus while the
  // dispatcher's thread answers controls from the same data.
  std::mutex mu;
  std::string name;
  // True from just before service-main starts until after it has returned. Outside that time,
  // registering a handler and reporting a status are both refused.
  bool dispatching = false;
  HANDLER_FUNCTION handler = nullptr;
  // The last status reported. Controls are answered from this copy, not from the status file.
  SERVICE_STATUS status;
  bool reported = false;
};

namespace {

// Controls are served one after another, so a client that connects and stays silent must not hold
// up the rest for long.
constexpr int kControlIoTimeoutMs = 3000;

// Created on first use, one for the process. Its address is the status handle that
// RegisterServiceCtrlHandler gives out and SetServiceStatus compares against.
service_status_slot& slot() {
  static service_status_slot s;
  return s;
}

// The start arguments: this process's own command line after the program and the service
// name (StartService runs `program <service name> [arguments...]`).
std::vector<std::string> start_arguments() {
  std::vector<std::string> args;
  std::string cmdline;
  if (read_whole_file("/proc/self/cmdline", cmdline) != 0) return args;
  std::size_t pos = 0;
  // Arguments are separated by NUL bytes, so "/opt/x\0foo\0a\0" gives three entries, of which the
  // first two are dropped below and {"a"} remains. An empty argument between two NULs is kept.
  while (pos < cmdline.size()) {
    std::size_t end = cmdline.find('\0', pos);
    if (end == std::string::npos) end = cmdline.size();
    args.push_back(cmdline.substr(pos, end - pos));
    pos = end + 1;
  }
  if (args.size() >= 2) return {args.begin() + 2, args.end()};
  return {};
}

// Replaces the record StartService wrote. The pid is the same one, since exec does not change it.
int write_own_status(const std::string& name, const SERVICE_STATUS& status) {
  service_status_record record;
  record.status = status;
  record.pid = ::getpid();
  record.start_time = process_start_time(record.pid);
  return write_status_file(name, record);
}

// Runs on the dispatcher's thread. Handler and status are copied under the lock, but the handler
// is called without it: a handler usually calls SetServiceStatus, which takes the same mutex and
// would deadlock.
control_reply handle_control(DWORD control) {
  auto& s = slot();
  HANDLER_FUNCTION handler = nullptr;
  control_reply reply{};
  {
    std::lock_guard<std::mutex> lock(s.mu);
    handler = s.handler;
    reply.status = s.status;
  }
  DWORD state = reply.status.current_state;
  if (handler == nullptr) {
    reply.error = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    return reply;
  }
  if (control == SERVICE_CONTROL_STOP) {
    if (state == SERVICE_STOPPED) {
      reply.error = ERROR_SERVICE_NOT_ACTIVE;
      return reply;
    }
    if (!(reply.status.controls_accepted & SERVICE_ACCEPT_STOP)) {
      reply.error = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
      return reply;
    }
  } else if (control != SERVICE_CONTROL_INTERROGATE) {
    // Pause, continue and unknown codes end here, without reaching the handler.
    reply.error = ERROR_INVALID_SERVICE_CONTROL;
    return reply;
  }
  handler(control);
  // A stop ends a password dialog that the service may be waiting in.
  if (control == SERVICE_CONTROL_STOP) cancel_password_requests();
  // Read again because the handler may have changed it, for example to stop-pending; the client
  // gets the state after the control.
  std::lock_guard<std::mutex> lock(s.mu);
  reply.status = s.status;
  reply.error = ERROR_SUCCESS;
  return reply;
}

void serve_one_control(int listener) {
  unique_fd peer(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  // Closing without a reply is the refusal. ControlService sees the connection end and, if the
  // service still runs, reports ERROR_ACCESS_DENIED.
  if (!peer.valid() || !peer_is_administrator(peer.get())) return;
  control_request req{};
  if (recv_exact(peer.get(), &req, sizeof req, kControlIoTimeoutMs) != 0) return;
  control_reply reply = handle_control(req.control);
  send_all(peer.get(), {reinterpret_cast<const char*>(&reply), sizeof reply}, kControlIoTimeoutMs);
}

}  // namespace

BOOL StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table) {
  if (table == nullptr || table[0].service_main == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* env = std::getenv("ZUB_SERVICE");
  if (env == nullptr || *env == '\0') {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return 0;
  }
  std::string name = env;
  std::string dir = service_run_directory();
  std::string base = service_file_base(name);
  if (base.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  if (int err = make_directories(dir, 0755); err != 0) {
    SetLastError(win32_from_errno(err));
    return 0;
  }
  unique_fd listener;
  // Also the test for a second instance: a socket already being served gives EADDRINUSE, and this
  // process leaves before it touches any status.
  if (int err = unix_listen(dir, base + ".ctl", 0600, 8, listener); err != 0) {
    SetLastError(err == EADDRINUSE ? ERROR_SERVICE_ALREADY_RUNNING : win32_from_errno(err));
    return 0;
  }
  // Lets service-main's thread wake the control loop, which otherwise waits on the listener
  // without end.
  unique_fd done(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!done.valid()) {
    ::unlink((dir + "/" + base + ".ctl").c_str());
    SetLastError(win32_from_errno(errno));
    return 0;
  }
  auto& s = slot();
  {
    // Has to be complete before the thread starts, as service-main may register its handler at
    // once and is refused unless dispatching is set.
    std::lock_guard<std::mutex> lock(s.mu);
    s.name = name;
    s.dispatching = true;
    s.handler = nullptr;
    s.reported = false;
    s.status = SERVICE_STATUS{};
    s.status.service_type = SERVICE_WIN32_OWN_PROCESS;
    s.status.current_state = SERVICE_START_PENDING;
  }

  std::vector<std::string> args = start_arguments();
  // The service name takes the first place, as in a command line: started with "a", service-main
  // gets argc 2 and {"foo", "a"}. The closing null is not counted.
  args.insert(args.begin(), name);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  SERVICE_MAIN_FUNCTION service_main = table[0].service_main;
  int done_fd = done.get();
  // Uses args and argv by reference, so this function must not return before the join.
  std::thread main_thread([&] {
    service_main(static_cast<DWORD>(args.size()), argv.data());
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(done_fd, &one, sizeof one);
  });

  for (;;) {
    int w = wait_fd(listener.get(), POLLIN, -1, done_fd);
    if (w == 2) break;
    if (w < 0) {
      if (errno == EINTR) continue;
      break;
    }
    serve_one_control(listener.get());
  }
  // Comes before the lock below: service-main may still be inside SetServiceStatus, and waiting
  // for it with the mutex held would deadlock.
  main_thread.join();

  ::unlink((dir + "/" + base + ".ctl").c_str());
  std::lock_guard<std::mutex> lock(s.mu);
  // The exit codes of the last report are kept; only the fields that describe a live service are
  // cleared.
  if (s.status.current_state != SERVICE_STOPPED) {
    // service-main returned without saying so: the service has stopped all the same.
    s.status.current_state = SERVICE_STOPPED;
    s.status.controls_accepted = 0;
    s.status.check_point = 0;
    s.status.wait_hint = 0;
    write_own_status(name, s.status);
  }
  s.dispatching = false;
  s.handler = nullptr;
  return 1;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const char* name, HANDLER_FUNCTION handler) {
  auto& s = slot();
  std::lock_guard<std::mutex> lock(s.mu);
  // Only the name from ZUB_SERVICE is accepted, whatever name stands in the service table.
  if (!s.dispatching || name == nullptr || s.name != name) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  if (handler == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  s.handler = handler;
  return &s;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status) {
  auto& s = slot();
  if (handle != &s || status == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Allows the states 1 to 7; a zeroed structure is refused and does not reach the status file.
  if (status->current_state < SERVICE_STOPPED || status->current_state > SERVICE_PAUSED) {
    SetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  // Held during the file write too, so that reports from two threads reach memory and file in the
  // same order.
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.dispatching) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Set before the write, so controls are answered with the new status even when the file could
  // not be written and the call fails.
  s.status = *status;
  s.reported = true;
  if (int err = write_own_status(s.name, s.status); err != 0) {
    SetLastError(win32_from_errno(err));
    return 0;
  }
  return 1;
}

}  // namespace zub
