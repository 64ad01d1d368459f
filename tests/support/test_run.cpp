#include "tests/support/test_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace zub::test {

namespace fs = std::filesystem;

namespace {

std::string& run_dir_value() {
  static std::string dir;
  return dir;
}

std::string whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True when the NUL-separated block holds exactly `entry`.
bool holds_entry(const std::string& block, const std::string& entry) {
  for (std::size_t at = block.find(entry); at != std::string::npos;
       at = block.find(entry, at + 1)) {
    const bool starts = at == 0 || block[at - 1] == '\0';
    const std::size_t end = at + entry.size();
    if (starts && (end == block.size() || block[end] == '\0')) return true;
  }
  return false;
}

// ctest lists a program's tests when it builds them: a listing starts nothing to guard.
bool only_listing_tests(const std::string& args) {
  return args.find("--gtest_list_tests") != std::string::npos;
}

// Kills every process of the run until none is left (one that was forking when the last round
// looked is found by the next).
void end_marked_processes(const std::string& marker) {
  for (int round = 0; round < 500; ++round) {
    const std::vector<pid_t> found = processes_with(marker);
    if (found.empty()) return;
    for (pid_t pid : found) ::kill(pid, SIGKILL);
    ::usleep(10000);
  }
}

// A test may have taken its own rights away from a directory; they come back before removal.
void remove_tree(const std::string& dir) {
  std::error_code error;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, error);
  for (auto it = fs::recursive_directory_iterator(dir, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
  fs::remove_all(dir, error);
}

// The guard watches the test program through a process descriptor, which turns readable
// when the program has ended, however it ended. ctest ends a test at its timeout with every
// process whose parent is the test's (and theirs), so the guard runs detached from the
// program, in a session of its own; it holds none of the program's descriptors, so ctest's
// output pipe closes with the program.
[[noreturn]] void guard(int watch, const std::string& dir) {
  ::prctl(PR_SET_NAME, "zub-test-guard");
  const int kept = ::fcntl(watch, F_DUPFD_CLOEXEC, 100);
  ::close_range(0, kept - 1, 0);
  ::close_range(kept + 1, ~0U, 0);
  const int null_fd = ::open("/dev/null", O_RDWR);
  ::dup2(null_fd, 1);
  ::dup2(null_fd, 2);
  pollfd ended{kept, POLLIN, 0};
  while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
  }
  end_marked_processes(std::string(run_variable) + "=" + dir);
  remove_tree(dir);
  ::_exit(0);
}

void start_guard(const std::string& dir) {
  const int watch = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
  if (watch < 0) return;
  const pid_t middle = ::fork();
  if (middle == 0) {
    ::setsid();
    if (::fork() == 0) guard(watch, dir);
    ::_exit(0);
  }
  ::close(watch);
  if (middle > 0) {
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    run_dir_value() = dir;
  }
}

// The run's folder and the environment every process of the run inherits.
void set_up_environment(const std::string& dir) {
  ::setenv(run_variable, dir.c_str(), 1);
  ::setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
  ::setenv("HOME", (dir + "/home").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (dir + "/runtime").c_str(), 1);
  // The machine's user settings and proxies are not the test's: curl and friends would follow
  // a proxy, and shells and programs would read the user's configuration.
  for (const char* name : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy",
                           "HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY", "NO_PROXY",
                           "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                           "XDG_STATE_HOME"})
    ::unsetenv(name);
}

// Sets the run up for the program, unless it is a process of another run (a program a test
// started) or only lists its tests.
void start_run() {
  if (std::getenv(run_variable) != nullptr) return;
  if (only_listing_tests(whole_file("/proc/self/cmdline"))) return;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") +
                        "/zub-run-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return;
  const std::string dir = pattern;
  for (const char* sub : {"/tmp", "/home", "/runtime"}) ::mkdir((dir + sub).c_str(), 0700);
  // The temporary directory is shared as the system's is: tests run programs as another user
  // on files in their temporary folders.
  ::chmod(dir.c_str(), 0711);
  ::chmod((dir + "/tmp").c_str(), 01777);
  set_up_environment(dir);
  start_guard(dir);
}

// Before main and every other static object, so nothing the program starts misses the run.
__attribute__((constructor(101))) void join_run() { start_run(); }

}  // namespace

const std::string& run_dir() { return run_dir_value(); }

std::vector<pid_t> processes_with(const std::string& entry) {
  std::vector<pid_t> found;
  const pid_t self = ::getpid();
  std::error_code error;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    const std::string name = process.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    // A process that has ended but is not yet reaped shows no environment.
    if (pid != self && holds_entry(whole_file("/proc/" + name + "/environ"), entry))
      found.push_back(pid);
  }
  return found;
}

}  // namespace zub::test
