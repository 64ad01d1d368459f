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
#include "platform/scm_manager.h"
#include "platform/scmstate.h"
#include "platform/unixsock.h"
#include "platform/zubroot.h"

extern char** environ;

namespace zub {

struct sc_handle {
  bool manager;
  std::string name;  // the service's name; empty for the manager
  DWORD access;
  std::shared_ptr<service_manager> computer;  // this computer's manager or another's
};

namespace {

constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";
constexpr int kControlTimeoutMs = 30000;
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

bool valid_service_name(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  std::size_t len = std::strlen(name);
  if (len > 256) return false;
  return std::strpbrk(name, "/\\") == nullptr && !escape_name(name).empty();
}

bool is_service(SC_HANDLE h) { return h != nullptr && !h->manager; }
bool is_manager(SC_HANDLE h) { return h != nullptr && h->manager; }

// The outcome of an operation as a BOOL and the last error.
BOOL result(DWORD code) {
  SetLastError(code);
  return code == ERROR_SUCCESS ? 1 : 0;
}

// Opens the service's key; ERROR_SERVICE_DOES_NOT_EXIST when it is not an installed service.
DWORD open_service_key(const std::string& name, DWORD access, unique_hkey& key) {
  HKEY k = nullptr;
  LONG r = RegOpenKeyEx(HKEY_LOCAL_MACHINE, service_key_path(name).c_str(), access, &k);
  if (r == ERROR_FILE_NOT_FOUND) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (r != ERROR_SUCCESS) return static_cast<DWORD>(r);
  key.reset(k);
  std::string image;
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
    fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd_.valid()) {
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

  void finish() {
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

launch_plan make_plan(const std::string& image, const std::string& name,
                      const std::vector<std::string>& args) {
  launch_plan p;
  p.args.push_back(image);
  p.args.push_back(name);
  p.args.insert(p.args.end(), args.begin(), args.end());
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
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
  if (go != 'g') ::_exit(126);
  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    if (null_fd > 2) ::close(null_fd);
  }
  if (::chdir("/") != 0) ::_exit(126);
  // Nothing of the starting process leaks into the service: no descriptors, no blocked signals.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.argv[0], plan.argv.data(), plan.envp.data());
  int err = errno;
  [[maybe_unused]] ssize_t n = ::write(report_fd, &err, sizeof err);
  ::_exit(127);
}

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
  unique_fd report_r(report[0]), report_w(report[1]), go_r(go[0]), go_w(go[1]);
  pid_t middle = ::fork();
  if (middle < 0) return errno;
  if (middle == 0) {
    ::setsid();
    pid_t child = ::fork();
    if (child < 0) ::_exit(1);
    if (child == 0) {
      ::close(report[0]);
      ::close(go[1]);
      run_service_child(plan, report[1], go[0]);
    }
    [[maybe_unused]] ssize_t n = ::write(report[1], &child, sizeof child);
    ::_exit(0);
  }
  report_w.reset();
  go_r.reset();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  pid_t child = 0;
  if (!read_full(report_r.get(), &child, sizeof child) || child <= 0) return ECHILD;
  pid = child;
  report_read = std::move(report_r);
  go_write = std::move(go_w);
  return 0;
}

DWORD exec_error(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    default: return win32_from_errno(err);
  }
}

// This computer's manager: services are registry keys, their state the files under
// $ZUB_ROOT/run/services.
class local_manager final : public service_manager {
 public:
  DWORD open_service(const std::string& name) override {
    unique_hkey key;
    return open_service_key(name, KEY_READ, key);
  }

  DWORD create_service(const std::string& name, const std::string& display, DWORD service_type,
                       DWORD start_type, DWORD error_control,
                       const std::string& image_path) override {
    HKEY raw = nullptr;
    DWORD disposition = 0;
    LONG r = RegCreateKeyEx(HKEY_LOCAL_MACHINE, service_key_path(name).c_str(), KEY_ALL_ACCESS,
                            &raw, &disposition);
    if (r != ERROR_SUCCESS) return static_cast<DWORD>(r);
    unique_hkey key(raw);
    if (disposition == REG_OPENED_EXISTING_KEY) return ERROR_SERVICE_EXISTS;
    if ((r = reg_set_dword(raw, "Type", service_type)) != ERROR_SUCCESS ||
        (r = reg_set_dword(raw, "Start", start_type)) != ERROR_SUCCESS ||
        (r = reg_set_dword(raw, "ErrorControl", error_control)) != ERROR_SUCCESS ||
        (r = reg_set_string(raw, "DisplayName", display)) != ERROR_SUCCESS ||
        (r = reg_set_string(raw, "ObjectName", "LocalSystem")) != ERROR_SUCCESS ||
        (r = reg_set_string(raw, "ImagePath", image_path)) != ERROR_SUCCESS) {
      key.reset();
      RegDeleteTree(HKEY_LOCAL_MACHINE, service_key_path(name).c_str());
      return static_cast<DWORD>(r);
    }
    return ERROR_SUCCESS;
  }

  DWORD query_config(const std::string& name, service_config& config) override {
    unique_hkey key;
    if (DWORD r = open_service_key(name, KEY_READ, key); r != ERROR_SUCCESS) return r;
    config = service_config{};
    config.name = name;
    reg_get_string(key.get(), "ImagePath", config.image_path);
    if (reg_get_string(key.get(), "DisplayName", config.display_name) != ERROR_SUCCESS) {
      config.display_name = name;
    }
    reg_get_dword(key.get(), "Type", config.service_type);
    reg_get_dword(key.get(), "Start", config.start_type);
    reg_get_dword(key.get(), "ErrorControl", config.error_control);
    return ERROR_SUCCESS;
  }

  DWORD query_status(const std::string& name, SERVICE_STATUS& status) override {
    unique_hkey key;
    if (DWORD r = open_service_key(name, KEY_READ, key); r != ERROR_SUCCESS) return r;
    status = effective_status(name);
    return ERROR_SUCCESS;
  }

  DWORD start(const std::string& name, const std::vector<std::string>& args) override {
    service_config config;
    if (DWORD r = query_config(name, config); r != ERROR_SUCCESS) return r;
    if (config.start_type == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
    start_lock lock(name);
    if (!lock.held()) return win32_from_errno(errno);
    if (effective_status(name).current_state != SERVICE_STOPPED) {
      return ERROR_SERVICE_ALREADY_RUNNING;
    }
    launch_plan plan = make_plan(config.image_path, name, args);
    pid_t pid = 0;
    unique_fd report, go;
    if (int err = spawn_detached(plan, pid, report, go); err != 0) return win32_from_errno(err);

    service_status_record pending;
    pending.pid = pid;
    pending.start_time = process_start_time(pid);
    pending.status.service_type = config.service_type;
    pending.status.current_state = SERVICE_START_PENDING;
    pending.status.check_point = 0;
    pending.status.wait_hint = 2000;
    int err = write_status_file(name, pending);
    // The run is on record before the program may write its first event-log line.
    if (err == 0) err = append_run_record(name, {pid, event_time_stamp()});
    char byte = err == 0 ? 'g' : 'x';
    [[maybe_unused]] ssize_t n = ::write(go.get(), &byte, 1);
    go.reset();
    if (err != 0) return win32_from_errno(err);

    int exec_errno = 0;
    if (read_full(report.get(), &exec_errno, sizeof exec_errno)) {
      service_status_record failed = pending;
      failed.status.current_state = SERVICE_STOPPED;
      failed.status.win32_exit_code = exec_error(exec_errno);
      failed.status.wait_hint = 0;
      write_status_file(name, failed);
      return exec_error(exec_errno);
    }
    return ERROR_SUCCESS;
  }

  DWORD control(const std::string& name, DWORD control, SERVICE_STATUS* status) override {
    unique_hkey key;
    if (DWORD r = open_service_key(name, KEY_READ, key); r != ERROR_SUCCESS) return r;
    SERVICE_STATUS current = effective_status(name);
    if (status != nullptr) *status = current;
    if (current.current_state == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;

    std::string file = service_file_base(name) + ".ctl";
    unique_fd sock;
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kControlConnectMs);
    int err = 0;
    while ((err = unix_connect(service_run_directory(), file, sock)) == EAGAIN &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The socket is the service's own (administrators only): a caller who may not reach it is
    // refused, not told to try again later.
    if (err == EACCES || err == EPERM) return ERROR_ACCESS_DENIED;
    if (err != 0) {
      // The process runs but does not listen for controls yet (or any more).
      current = effective_status(name);
      if (status != nullptr) *status = current;
      return current.current_state == SERVICE_STOPPED ? ERROR_SERVICE_NOT_ACTIVE
                                                      : ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
    control_request req{control};
    control_reply reply{};
    err = send_all(sock.get(), {reinterpret_cast<const char*>(&req), sizeof req},
                   kControlConnectMs);
    if (err == 0) err = recv_exact(sock.get(), &reply, sizeof reply, kControlTimeoutMs);
    if (err == ETIMEDOUT) return ERROR_SERVICE_REQUEST_TIMEOUT;
    if (err != 0) {
      // The service closed the connection without answering: it refused us or ended meanwhile.
      current = effective_status(name);
      if (status != nullptr) *status = current;
      return current.current_state == SERVICE_STOPPED ? ERROR_SERVICE_NOT_ACTIVE
                                                      : ERROR_ACCESS_DENIED;
    }
    if (status != nullptr) *status = reply.status;
    return reply.error;
  }

  DWORD remove(const std::string& name) override {
    if (DWORD r = open_service(name); r != ERROR_SUCCESS) return r;
    LONG r = RegDeleteTree(HKEY_LOCAL_MACHINE, service_key_path(name).c_str());
    if (r != ERROR_SUCCESS) return static_cast<DWORD>(r);
    service_status_record record;
    if (read_status_file(name, record) == 0 && !status_process_alive(record)) {
      std::string base = service_run_directory() + "/" + service_file_base(name);
      ::unlink((base + ".status").c_str());
      ::unlink((base + ".lock").c_str());
      ::unlink((base + ".runs").c_str());
    }
    return ERROR_SUCCESS;
  }

  DWORD runs(const std::string& name, std::vector<service_run>& runs) override {
    if (DWORD r = open_service(name); r != ERROR_SUCCESS) return r;
    int err = read_run_records(name, runs);
    if (err != 0 && err != ENOENT) return win32_from_errno(err);
    return ERROR_SUCCESS;
  }

  DWORD end_process(const std::string& name, std::chrono::milliseconds grace) override {
    service_status_record record;
    auto running = [&] {
      return read_status_file(name, record) == 0 && status_process_alive(record);
    };
    // After SIGKILL the kernel needs a moment to take the process down.
    constexpr auto kReapWait = std::chrono::seconds(5);
    auto wait_gone = [&](std::chrono::milliseconds limit) {
      auto deadline = std::chrono::steady_clock::now() + limit;
      while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      return true;
    };
    if (!running()) return ERROR_SUCCESS;
    ::kill(record.pid, SIGTERM);
    if (!wait_gone(grace)) {
      // Checked once more just before: the pid is only ever the service's own.
      if (running()) ::kill(record.pid, SIGKILL);
      if (!wait_gone(kReapWait)) return ERROR_SERVICE_REQUEST_TIMEOUT;
    }
    return ERROR_SUCCESS;
  }

  DWORD list(std::vector<std::string>& names) override {
    HKEY raw = nullptr;
    LONG r = RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServicesKey, KEY_READ, &raw);
    if (r == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (r != ERROR_SUCCESS) return static_cast<DWORD>(r);
    unique_hkey services(raw);
    std::string name;
    for (DWORD i = 0; RegEnumKeyEx(raw, i, name) == ERROR_SUCCESS; ++i) {
      if (open_service(name) == ERROR_SUCCESS) names.push_back(name);
    }
    return ERROR_SUCCESS;
  }
};

}  // namespace

std::shared_ptr<service_manager> local_service_manager() {
  static const auto manager = std::make_shared<local_manager>();
  return manager;
}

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

SC_HANDLE OpenSCManager(const char* machine, const char*, DWORD access) {
  std::shared_ptr<service_manager> manager = local_service_manager();
  if (machine != nullptr && !is_local_computer(machine)) {
    DWORD r = open_remote_service_manager(computer_name(machine), manager);
    if (r != ERROR_SUCCESS) return fail_handle(r);
  }
  SetLastError(ERROR_SUCCESS);
  return new sc_handle{true, "", access, std::move(manager)};
}

SC_HANDLE CreateService(SC_HANDLE scm, const char* name, const char* display_name, DWORD access,
                        DWORD service_type, DWORD start_type, DWORD error_control,
                        const char* image_path) {
  if (!is_manager(scm)) return fail_handle(ERROR_INVALID_HANDLE);
  if (!valid_service_name(name)) return fail_handle(ERROR_INVALID_NAME);
  if (image_path == nullptr || *image_path == '\0' || start_type < SERVICE_AUTO_START ||
      start_type > SERVICE_DISABLED) {
    return fail_handle(ERROR_INVALID_PARAMETER);
  }
  const char* display = display_name != nullptr ? display_name : name;
  DWORD r = scm->computer->create_service(name, display, service_type, start_type,
                                          error_control, image_path);
  if (r != ERROR_SUCCESS) return fail_handle(r);
  SetLastError(ERROR_SUCCESS);
  return new sc_handle{false, name, access, scm->computer};
}

SC_HANDLE OpenService(SC_HANDLE scm, const char* name, DWORD access) {
  if (!is_manager(scm)) return fail_handle(ERROR_INVALID_HANDLE);
  if (!valid_service_name(name)) return fail_handle(ERROR_INVALID_NAME);
  if (DWORD r = scm->computer->open_service(name); r != ERROR_SUCCESS) return fail_handle(r);
  SetLastError(ERROR_SUCCESS);
  return new sc_handle{false, name, access, scm->computer};
}

BOOL query_service_config(SC_HANDLE service, service_config& config) {
  if (!is_service(service)) return fail(ERROR_INVALID_HANDLE);
  return result(service->computer->query_config(service->name, config));
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
  if (!is_service(service) || status == nullptr) return fail(ERROR_INVALID_HANDLE);
  return result(service->computer->query_status(service->name, *status));
}

BOOL StartService(SC_HANDLE service, DWORD argc, const char** argv) {
  if (!is_service(service)) return fail(ERROR_INVALID_HANDLE);
  std::vector<std::string> args;
  for (DWORD i = 0; i < argc; ++i) {
    if (argv != nullptr && argv[i] != nullptr) args.emplace_back(argv[i]);
  }
  return result(service->computer->start(service->name, args));
}

BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  if (!is_service(service)) return fail(ERROR_INVALID_HANDLE);
  return result(service->computer->control(service->name, control, status));
}

BOOL DeleteService(SC_HANDLE service) {
  if (!is_service(service)) return fail(ERROR_INVALID_HANDLE);
  return result(service->computer->remove(service->name));
}

BOOL query_service_runs(SC_HANDLE service, std::vector<service_run>& runs) {
  runs.clear();
  if (!is_service(service)) return fail(ERROR_INVALID_HANDLE);
  return result(service->computer->runs(service->name, runs));
}

BOOL end_service_process(SC_HANDLE service, std::chrono::milliseconds grace) {
  if (!is_service(service)) return fail(ERROR_INVALID_HANDLE);
  return result(service->computer->end_process(service->name, grace));
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  if (handle == nullptr) return fail(ERROR_INVALID_HANDLE);
  delete handle;
  return 1;
}

BOOL enum_services(SC_HANDLE scm, std::vector<std::string>& names) {
  if (!is_manager(scm)) return fail(ERROR_INVALID_HANDLE);
  names.clear();
  return result(scm->computer->list(names));
}

}  // namespace zub
