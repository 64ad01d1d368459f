/*
 * Carries out the client half of service control: installing, opening, starting, controlling,
 * ending and removing services, here or on another computer. A handle holds only names, so local
 * operations look up the registry for what is installed and the status file for what runs.
 * Starting a service forks its program behind two pipes, records it as start-pending, releases it
 * and then waits to hear whether the exec failed. Controls travel over the service's own socket
 * and bring its status back. Failures leave their Win32 number in the last error.
 */
#include "platform/scm.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/eventlog.h"
#include "platform/registry.h"
#include "platform/remote.h"
#include "platform/remote_ops.h"
#include "platform/scmstate.h"
#include "platform/unixsock.h"
#include "platform/zubroot.h"

extern char** environ;

namespace zub {

// Holds no open key, socket or process, only copies of names. A service handle therefore stays
// usable after the manager handle it came from is closed, and later calls have to find out again
// whether the service still exists.
struct sc_handle {
  bool manager;
  std::string name;  // the service's name; empty for the manager
  DWORD access;
  std::string computer;  // another computer, whose zubsc does the work; empty for this one
};

namespace {

constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";
constexpr int kControlTimeoutMs = 30000;
// Serves twice in ControlService: as the limit for retrying the connect and as the limit for
// sending the request.
constexpr int kControlConnectMs = 3000;

std::string service_key_path(const std::string& name) { return std::string(kServicesKey) + "\\" + name; }

BOOL fail(DWORD code) {
  SetLastError(code);
  return 0;
}

SC_HANDLE fail_handle(DWORD code) {
  SetLastError(code);
  return nullptr;
}

// The name becomes part of a registry path and of file names. A backslash would add a level to the
// key path and a slash one to a file path, so both are refused, as is a name that escape_name
// answers with nothing. A name of 256 bytes passes, one of 257 does not.
bool valid_service_name(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  std::size_t len = std::strlen(name);
  if (len > 256) return false;
  return std::strpbrk(name, "/\\") == nullptr && !escape_name(name).empty();
}

bool is_service(SC_HANDLE h) { return h != nullptr && !h->manager; }
bool is_manager(SC_HANDLE h) { return h != nullptr && h->manager; }
// Dereferences the handle without a null check, so is_service or is_manager must have accepted it
// first.
bool is_remote(SC_HANDLE h) { return !h->computer.empty(); }

// The outcome of an operation on another computer as a BOOL and the last error.
BOOL remote_result(DWORD code) {
  SetLastError(code);
  return code == ERROR_SUCCESS ? 1 : 0;
}

// Opens the service's key; ERROR_SERVICE_DOES_NOT_EXIST when it is not an installed service.
DWORD open_service_key(const std::string& name, DWORD access, unique_hkey& key) {
  HKEY k = nullptr;
  LONG r = RegOpenKeyEx(HKEY_LOCAL_MACHINE, service_key_path(name).c_str(), access, &k);
  if (r == ERROR_FILE_NOT_FOUND) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (r != ERROR_SUCCESS) return static_cast<DWORD>(r);
  // The caller's key owns the handle from here on, also when the ImagePath check below fails.
  key.reset(k);
  std::string image;
  // ImagePath is what makes a key a service. A key without it is reported as if it were absent,
  // which also keeps it out of enum_services.
  if (reg_get_string(k, "ImagePath", image) != ERROR_SUCCESS) return ERROR_SERVICE_DOES_NOT_EXIST;
  return ERROR_SUCCESS;
}

// Serialises starts of one service between processes.
class start_lock {
 public:
  explicit start_lock(const std::string& name) {
    std::string dir = service_run_directory();
    if (make_directories(dir, 0755) != 0) return;
    std::string path = dir + "/" + service_file_base(name) + ".lock";
    // An flock belongs to the open file description, which forked children share. O_CLOEXEC gives
    // up the child's share at exec, so a running service does not keep the lock of its own start.
    // The lock ends when the last descriptor for it is closed.
    fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd_.valid()) {
      // Blocks until the other starter is done; a signal only restarts the wait.
      while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  bool held() const { return fd_.valid(); }

 private:
  unique_fd fd_;
};

// The command line and environment of a service process, prepared before fork so that the
// child only calls async-signal-safe functions.
struct launch_plan {
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<char*> argv;
  std::vector<char*> envp;

  // Call this once, after args and env are complete: the pointers lead into their strings, and a
  // later push_back could move those. Moving the plan is fine because the vectors keep their
  // buffers, but a copy would still point into the original. execve needs the closing null in both
  // lists.
  void finish() {
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

// The whole image string is one path, with no splitting at spaces. Null entries in argv are
// skipped: image "/opt/x", name "foo" and argv {"a", null, "b"} give the arguments "/opt/x",
// "foo", "a", "b".
launch_plan make_plan(const std::string& image, const std::string& name, DWORD argc,
                      const char** argv) {
  launch_plan p;
  p.args.push_back(image);
  p.args.push_back(name);
  for (DWORD i = 0; i < argc; ++i) {
    if (argv != nullptr && argv[i] != nullptr) p.args.emplace_back(argv[i]);
  }
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    // Drops an inherited ZUB_SERVICE (the name and '=' are 12 characters), as when one service
    // starts another. Otherwise the new process would have two entries and might find the
    // starter's name first.
    if (std::strncmp(*e, "ZUB_SERVICE=", 12) != 0) p.env.emplace_back(*e);
  }
  p.env.push_back("ZUB_SERVICE=" + name);
  p.finish();
  return p;
}

// The grandchild: waits for the go byte (sent once its start-pending status is written), then
// runs the program. A failed exec sends its errno back.
[[noreturn]] void run_service_child(const launch_plan& plan, int report_fd, int go_fd) {
  char go = 0;
  while (::read(go_fd, &go, 1) < 0 && errno == EINTR) {
  }
  // The byte stays 0 when the pipe closes without one, so a starter that dies before its decision
  // also ends this process instead of letting the program run unrecorded.
  if (go != 'g') ::_exit(126);
  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    // If a standard descriptor was closed in the starter, open may have returned 0, 1 or 2 itself.
    // Closing it then would undo the redirection.
    if (null_fd > 2) ::close(null_fd);
  }
  if (::chdir("/") != 0) ::_exit(126);
  // Nothing of the starting process leaks into the service: no descriptors, no blocked signals.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.argv[0], plan.argv.data(), plan.envp.data());
  // Reached only when execve failed. report_fd is still open because close_range merely marked the
  // descriptors for closing at exec. errno is saved first since write may change it.
  int err = errno;
  [[maybe_unused]] ssize_t n = ::write(report_fd, &err, sizeof err);
  ::_exit(127);
}

// True only when all the bytes arrived. End of file or an error gives false, even after part of
// them; StartService relies on the end-of-file case to recognise a program that was executed.
bool read_full(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Forks the detached service process. On success `pid` is its process id and the process
// waits on `go_fd` (returned for the caller to release it); `report_fd` gets an exec failure.
int spawn_detached(const launch_plan& plan, pid_t& pid, unique_fd& report_read,
                   unique_fd& go_write) {
  int report[2], go[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  if (::pipe2(go, O_CLOEXEC) != 0) {
    int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return err;
  }
  // All four ends have owners from here, so the early returns below close them.
  unique_fd report_r(report[0]), report_w(report[1]), go_r(go[0]), go_w(go[1]);
  // Forks twice. The middle process starts a new session and exits at once, so the service is not
  // the caller's child and leaves it no zombie to collect. Not being the session leader, the
  // service also cannot pick up a controlling terminal by opening one.
  pid_t middle = ::fork();
  if (middle < 0) return errno;
  if (middle == 0) {
    ::setsid();
    pid_t child = ::fork();
    if (child < 0) ::_exit(1);
    if (child == 0) {
      ::close(report[0]);
      ::close(go[1]);
      // The write end of the go pipe had to be closed first: if this process held it itself, its
      // read could never see the end of file that a vanished starter leaves.
      run_service_child(plan, report[1], go[0]);
    }
    // The same pipe later carries the exec errno. The two cannot change places, because the
    // grandchild writes only after the go byte and the caller sends that only after reading this
    // pid.
    [[maybe_unused]] ssize_t n = ::write(report[1], &child, sizeof child);
    ::_exit(0);
  }
  // The caller must not keep a write end of the report pipe, or its later read would never reach
  // end of file after a successful exec.
  report_w.reset();
  go_r.reset();
  int status = 0;
  // Collects the middle process. It cannot block on its write, as a pid fits easily into an empty
  // pipe.
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  pid_t child = 0;
  // Nothing arrives when the second fork failed, and the caller then gets ECHILD.
  if (!read_full(report_r.get(), &child, sizeof child) || child <= 0) return ECHILD;
  pid = child;
  report_read = std::move(report_r);
  go_write = std::move(go_w);
  return 0;
}

// Gives a missing program and a forbidden one their own numbers. StartService uses the result both
// for the last error and for the exit code in the status file, so the two agree.
DWORD exec_error(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    default: return win32_from_errno(err);
  }
}

}  // namespace

// The text is static and never null; numbers outside 1 to 7 give "UNKNOWN".
const char* service_state_name(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return "STOPPED";
    case SERVICE_START_PENDING: return "START_PENDING";
    case SERVICE_STOP_PENDING: return "STOP_PENDING";
    case SERVICE_RUNNING: return "RUNNING";
    case SERVICE_CONTINUE_PENDING: return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING: return "PAUSE_PENDING";
    case SERVICE_PAUSED: return "PAUSED";
    default: return "UNKNOWN";
  }
}

// The database argument is ignored. For another computer, remote_sc_open has to succeed before a
// handle exists; for this one the computer name stays empty, which is what is_remote tests in
// later calls.
SC_HANDLE OpenSCManager(const char* machine, const char*, DWORD access) {
  std::string computer;
  if (machine != nullptr && !is_local_computer(machine)) {
    computer = computer_name(machine);
    if (DWORD r = remote_sc_open(computer); r != ERROR_SUCCESS) return fail_handle(r);
  }
  SetLastError(ERROR_SUCCESS);
  return new sc_handle{true, "", access, computer};
}

SC_HANDLE CreateService(SC_HANDLE scm, const char* name, const char* display_name, DWORD access,
                        DWORD service_type, DWORD start_type, DWORD error_control,
                        const char* image_path) {
  if (!is_manager(scm)) return fail_handle(ERROR_INVALID_HANDLE);
  if (!valid_service_name(name)) return fail_handle(ERROR_INVALID_NAME);
  // Accepts the start types 2 to 4 only; 1 or 5 ends in ERROR_INVALID_PARAMETER before anything is
  // written.
  if (image_path == nullptr || *image_path == '\0' || start_type < SERVICE_AUTO_START ||
      start_type > SERVICE_DISABLED) {
    return fail_handle(ERROR_INVALID_PARAMETER);
  }
  const char* display = display_name != nullptr ? display_name : name;
  if (is_remote(scm)) {
    DWORD r = remote_sc_create(scm->computer, name, display, service_type, start_type,
                               error_control, image_path);
    if (r != ERROR_SUCCESS) return fail_handle(r);
    return new sc_handle{false, name, access, scm->computer};
  }
  HKEY raw = nullptr;
  DWORD disposition = 0;
  LONG r = RegCreateKeyEx(HKEY_LOCAL_MACHINE, service_key_path(name).c_str(), KEY_ALL_ACCESS,
                          &raw, &disposition);
  if (r != ERROR_SUCCESS) return fail_handle(static_cast<DWORD>(r));
  unique_hkey key(raw);
  std::string existing;
  // A key that is already there counts as taken even without an ImagePath, and its values stay
  // untouched.
  if (disposition == REG_OPENED_EXISTING_KEY) return fail_handle(ERROR_SERVICE_EXISTS);
  // The chain stops at the first failure, with its code in r. ImagePath is written last on
  // purpose: until then open_service_key does not take the key for a service, so nobody can open
  // or start one that is half described.
  if ((r = reg_set_dword(raw, "Type", service_type)) != ERROR_SUCCESS ||
      (r = reg_set_dword(raw, "Start", start_type)) != ERROR_SUCCESS ||
      (r = reg_set_dword(raw, "ErrorControl", error_control)) != ERROR_SUCCESS ||
      (r = reg_set_string(raw, "DisplayName", display)) != ERROR_SUCCESS ||
      (r = reg_set_string(raw, "ObjectName", "LocalSystem")) != ERROR_SUCCESS ||
      (r = reg_set_string(raw, "ImagePath", image_path)) != ERROR_SUCCESS) {
    // Undoes the partial creation; a leftover key would make the next attempt fail with
    // ERROR_SERVICE_EXISTS.
    key.reset();
    RegDeleteTree(HKEY_LOCAL_MACHINE, service_key_path(name).c_str());
    return fail_handle(static_cast<DWORD>(r));
  }
  SetLastError(ERROR_SUCCESS);
  return new sc_handle{false, name, access, ""};
}

SC_HANDLE OpenService(SC_HANDLE scm, const char* name, DWORD access) {
  if (!is_manager(scm)) return fail_handle(ERROR_INVALID_HANDLE);
  if (!valid_service_name(name)) return fail_handle(ERROR_INVALID_NAME);
  if (is_remote(scm)) {
    // A service of another computer is open when it exists there.
    SERVICE_STATUS status;
    if (DWORD r = remote_sc_query(scm->computer, name, status); r != ERROR_SUCCESS) {
      return fail_handle(r);
    }
  } else {
    unique_hkey key;
    // Only a check: the key is closed again at the end of the block. A service deleted later is
    // noticed by the calls that open its key anew.
    if (DWORD r = open_service_key(name, KEY_READ, key); r != ERROR_SUCCESS) return fail_handle(r);
  }
  SetLastError(ERROR_SUCCESS);
  return new sc_handle{false, name, access, scm->computer};
}

BOOL query_service_config(SC_HANDLE service, service_config& config) {
  if (!is_service(service)) return fail(ERROR_INVALID_HANDLE);
  if (is_remote(service)) {
    return remote_result(remote_sc_config(service->computer, service->name, config));
  }
  unique_hkey key;
  if (DWORD r = open_service_key(service->name, KEY_READ, key); r != ERROR_SUCCESS) return fail(r);
  // Starts from defaults so that nothing from an earlier query stays in the caller's structure.
  config = service_config{};
  config.name = service->name;
  reg_get_string(key.get(), "ImagePath", config.image_path);
  // Only the image path is required of a key; without a display name the service's own name stands
  // in.
  if (reg_get_string(key.get(), "DisplayName", config.display_name) != ERROR_SUCCESS) {
    config.display_name = service->name;
  }
  reg_get_dword(key.get(), "Type", config.service_type);
  reg_get_dword(key.get(), "Start", config.start_type);
  reg_get_dword(key.get(), "ErrorControl", config.error_control);
  return 1;
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
  if (!is_service(service) || status == nullptr) return fail(ERROR_INVALID_HANDLE);
  if (is_remote(service)) {
    return remote_result(remote_sc_query(service->computer, service->name, *status));
  }
  // Opened only to make sure the service is installed. The state itself comes from
  // effective_status, not from the registry.
  unique_hkey key;
  if (DWORD r = open_service_key(service->name, KEY_READ, key); r != ERROR_SUCCESS) return fail(r);
  *status = effective_status(service->name);
  return 1;
}

BOOL StartService(SC_HANDLE service, DWORD argc, const char** argv) {
  // A null or manager handle falls through to query_service_config, which refuses it with
  // ERROR_INVALID_HANDLE.
  if (is_service(service) && is_remote(service)) {
    std::vector<std::string> args;
    for (DWORD i = 0; i < argc; ++i) {
      if (argv != nullptr && argv[i] != nullptr) args.emplace_back(argv[i]);
    }
    return remote_result(remote_sc_start(service->computer, service->name, args));
  }
  service_config config;
  if (!query_service_config(service, config)) return 0;
  if (config.start_type == SERVICE_DISABLED) return fail(ERROR_SERVICE_DISABLED);
  // Taken before the state is looked at and held until the function returns. Otherwise two
  // starters could both see the service stopped and both launch it.
  start_lock lock(service->name);
  if (!lock.held()) return fail(win32_from_errno(errno));
  if (effective_status(service->name).current_state != SERVICE_STOPPED) {
    return fail(ERROR_SERVICE_ALREADY_RUNNING);
  }
  launch_plan plan = make_plan(config.image_path, service->name, argc, argv);
  pid_t pid = 0;
  unique_fd report, go;
  // The process exists after this but waits for the go byte, so its pid can be recorded before any
  // of the program's code runs.
  if (int err = spawn_detached(plan, pid, report, go); err != 0) return fail(win32_from_errno(err));

  service_status_record pending;
  pending.pid = pid;
  // The kernel may give the pid to another process later; the start time stored beside it can tell
  // the two apart.
  pending.start_time = process_start_time(pid);
  pending.status.service_type = config.service_type;
  pending.status.current_state = SERVICE_START_PENDING;
  pending.status.check_point = 0;
  pending.status.wait_hint = 2000;
  // Must come before the go byte. The program reports to the same file through SetServiceStatus,
  // and a start-pending record written afterwards could replace its newer state.
  int err = write_status_file(service->name, pending);
  // The run is on record before the program may write its first event-log line.
  if (err == 0) err = append_run_record(service->name, {pid, event_time_stamp()});
  // Any byte other than 'g' makes the waiting process exit without running the program, so a start
  // that could not be recorded does not happen.
  char byte = err == 0 ? 'g' : 'x';
  [[maybe_unused]] ssize_t n = ::write(go.get(), &byte, 1);
  go.reset();
  if (err != 0) return fail(win32_from_errno(err));

  int exec_errno = 0;
  // Waits for the outcome of the exec. Success closes the last write end and the read meets end of
  // file; failure delivers an errno.
  if (read_full(report.get(), &exec_errno, sizeof exec_errno)) {
    // Replaces the start-pending record. For a missing program, ENOENT becomes
    // ERROR_FILE_NOT_FOUND here and in the last error.
    service_status_record failed = pending;
    failed.status.current_state = SERVICE_STOPPED;
    failed.status.win32_exit_code = exec_error(exec_errno);
    failed.status.wait_hint = 0;
    write_status_file(service->name, failed);
    return fail(exec_error(exec_errno));
  }
  SetLastError(ERROR_SUCCESS);
  return 1;
}

BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  if (!is_service(service)) return fail(ERROR_INVALID_HANDLE);
  if (is_remote(service)) {
    // Starts zeroed and is copied out even on failure, so the caller sees whatever state the other
    // computer reported with a refusal.
    SERVICE_STATUS reported{};
    DWORD r = remote_sc_control(service->computer, service->name, control, reported);
    if (status != nullptr) *status = reported;
    return remote_result(r);
  }
  unique_hkey key;
  if (DWORD r = open_service_key(service->name, KEY_READ, key); r != ERROR_SUCCESS) return fail(r);
  SERVICE_STATUS current = effective_status(service->name);
  // Filled in early, so that a caller also has a state when the service turns out to be stopped or
  // does not answer in time.
  if (status != nullptr) *status = current;
  if (current.current_state == SERVICE_STOPPED) return fail(ERROR_SERVICE_NOT_ACTIVE);

  std::string file = service_file_base(service->name) + ".ctl";
  unique_fd sock;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kControlConnectMs);
  int err = 0;
  // Only EAGAIN is retried, every 20 ms for up to 3000 ms. Any other error leaves at once, so a
  // socket that does not exist costs no waiting.
  while ((err = unix_connect(service_run_directory(), file, sock)) == EAGAIN &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The socket is the service's own (administrators only): a caller who may not reach it is
  // refused, not told to try again later.
  if (err == EACCES || err == EPERM) return fail(ERROR_ACCESS_DENIED);
  if (err != 0) {
    // The process runs but does not listen for controls yet (or any more).
    current = effective_status(service->name);
    if (status != nullptr) *status = current;
    return fail(current.current_state == SERVICE_STOPPED ? ERROR_SERVICE_NOT_ACTIVE
                                                         : ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  }
  // Request and reply cross the socket as raw structures, so both programs must be built with the
  // same layout of them.
  control_request req{control};
  control_reply reply{};
  err = send_all(sock.get(), {reinterpret_cast<const char*>(&req), sizeof req}, kControlConnectMs);
  // The answer gets 30 seconds against 3 for sending, because the service runs its control handler
  // to the end before it replies.
  if (err == 0) err = recv_exact(sock.get(), &reply, sizeof reply, kControlTimeoutMs);
  if (err == ETIMEDOUT) return fail(ERROR_SERVICE_REQUEST_TIMEOUT);
  if (err != 0) {
    // The service closed the connection without answering: it refused us or ended meanwhile.
    current = effective_status(service->name);
    if (status != nullptr) *status = current;
    return fail(current.current_state == SERVICE_STOPPED ? ERROR_SERVICE_NOT_ACTIVE
                                                         : ERROR_ACCESS_DENIED);
  }
  // Copied before the error is looked at: a refusal, such as a stop the service does not accept,
  // still carries its current state.
  if (status != nullptr) *status = reply.status;
  if (reply.error != ERROR_SUCCESS) return fail(reply.error);
  SetLastError(ERROR_SUCCESS);
  return 1;
}

BOOL DeleteService(SC_HANDLE service) {
  if (!is_service(service)) return fail(ERROR_INVALID_HANDLE);
  if (is_remote(service)) return remote_result(remote_sc_delete(service->computer, service->name));
  unique_hkey key;
  if (DWORD r = open_service_key(service->name, KEY_READ, key); r != ERROR_SUCCESS) return fail(r);
  key.reset();
  LONG r = RegDeleteTree(HKEY_LOCAL_MACHINE, service_key_path(service->name).c_str());
  if (r != ERROR_SUCCESS) return fail(static_cast<DWORD>(r));
  service_status_record record;
  // The files go only when the recorded process is gone. While it runs, its status file is the
  // only way for end_service_process to find it.
  if (read_status_file(service->name, record) == 0 && !status_process_alive(record)) {
    std::string base = service_run_directory() + "/" + service_file_base(service->name);
    ::unlink((base + ".status").c_str());
    ::unlink((base + ".lock").c_str());
    ::unlink((base + ".runs").c_str());
  }
  SetLastError(ERROR_SUCCESS);
  return 1;
}

BOOL query_service_runs(SC_HANDLE service, std::vector<service_run>& runs) {
  runs.clear();
  if (!is_service(service)) return fail(ERROR_INVALID_HANDLE);
  // Another computer's runs are read there, with its event lines (zubsc log).
  if (is_remote(service)) return fail(ERROR_NOT_SUPPORTED);
  unique_hkey key;
  if (DWORD r = open_service_key(service->name, KEY_READ, key); r != ERROR_SUCCESS) return fail(r);
  int err = read_run_records(service->name, runs);
  // ENOENT means that no run was ever recorded, which is a success with an empty list.
  if (err != 0 && err != ENOENT) return fail(win32_from_errno(err));
  SetLastError(ERROR_SUCCESS);
  return 1;
}

BOOL end_service_process(SC_HANDLE service, std::chrono::milliseconds grace) {
  if (!is_service(service)) return fail(ERROR_INVALID_HANDLE);
  if (is_remote(service)) {
    return remote_result(remote_sc_end(service->computer, service->name, grace));
  }
  // The registry is not consulted here, so a handle opened before DeleteService can still end the
  // process that was left running.
  service_status_record record;
  // Reads the file again on each call and refreshes record, so the signals below use the pid that
  // was just checked.
  auto running = [&] {
    return read_status_file(service->name, record) == 0 && status_process_alive(record);
  };
  // After SIGKILL the kernel needs a moment to take the process down.
  constexpr auto kReapWait = std::chrono::seconds(5);
  // Looks at least once before the limit counts. With a grace of 0, a process that is already gone
  // gives true, and one still there gives false at once and goes on to SIGKILL.
  auto wait_gone = [&](std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  };
  if (!running()) {
    SetLastError(ERROR_SUCCESS);
    return 1;
  }
  ::kill(record.pid, SIGTERM);
  if (!wait_gone(grace)) {
    // Checked once more just before: the pid is only ever the service's own.
    if (running()) ::kill(record.pid, SIGKILL);
    if (!wait_gone(kReapWait)) return fail(ERROR_SERVICE_REQUEST_TIMEOUT);
  }
  SetLastError(ERROR_SUCCESS);
  return 1;
}

// Frees the handle only; the service and its process are not affected. A handle may be closed
// once.
BOOL CloseServiceHandle(SC_HANDLE handle) {
  if (handle == nullptr) return fail(ERROR_INVALID_HANDLE);
  delete handle;
  return 1;
}

BOOL enum_services(SC_HANDLE scm, std::vector<std::string>& names) {
  if (!is_manager(scm)) return fail(ERROR_INVALID_HANDLE);
  names.clear();
  if (is_remote(scm)) return remote_result(remote_sc_list(scm->computer, names));
  HKEY raw = nullptr;
  LONG r = RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServicesKey, KEY_READ, &raw);
  // The Services key appears with the first service created, so its absence means an empty list
  // and not a failure.
  if (r == ERROR_FILE_NOT_FOUND) return 1;
  if (r != ERROR_SUCCESS) return fail(static_cast<DWORD>(r));
  unique_hkey services(raw);
  std::string name;
  for (DWORD i = 0; RegEnumKeyEx(raw, i, name) == ERROR_SUCCESS; ++i) {
    unique_hkey key;
    // Passes over keys that do not name a program, and any that cannot be opened, without failing
    // the whole listing.
    if (open_service_key(name, KEY_READ, key) == ERROR_SUCCESS) names.push_back(name);
  }
  return 1;
}

}  // namespace zub
