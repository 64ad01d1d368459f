#include "tests/support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "tests/support/test_run.h"
#include "tests/support/wait.h"

namespace zub::test {

// ---------------------------------------------------------------- beside the test

bool child_process::start(const std::vector<std::string>& argv, const std::string& output_path,
                          const std::map<std::string, std::string>& environment,
                          const std::string& input_path) {
  kill_now();
  pid_ = ::fork();
  if (pid_ == 0) {
    int in = ::open(input_path.c_str(), O_RDONLY);
    if (in >= 0) ::dup2(in, 0);
    if (!output_path.empty()) {
      int out = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
      }
    }
    ::close_range(3, ~0U, 0);  // the child gets none of the test's sockets
    ::setsid();                // no controlling terminal: a password prompt cannot reach ours
    for (const auto& [name, value] : environment) {
      if (value == unset)
        ::unsetenv(name.c_str());
      else
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid_ > 0;
}

bool child_process::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    status_ = status;
    pid_ = -1;
    return false;
  }
  return r == 0;
}

int child_process::wait_exit(double seconds) {
  if (!wait_until([&] { return !running(); }, seconds)) return -1;
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

void child_process::kill_now() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

void child_process::terminate(double seconds) {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    if (wait_exit(seconds) == -1) kill_now();
  }
}

// ---------------------------------------------------------------- run to the end

namespace {

constexpr uid_t nobody_id = 65534;

struct pipe_pair {
  int fd[2] = {-1, -1};
  bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  ~pipe_pair() { close_end(0), close_end(1); }
};

[[noreturn]] void child_exec(const std::vector<std::string>& argv, const child_options& o, int in,
                             int out, int err) {
  ::setsid();
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  ::signal(SIGPIPE, SIG_DFL);
  if (o.file_size_limit >= 0) {
    // Writes past the limit fail with EFBIG instead of killing the program.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{static_cast<rlim_t>(o.file_size_limit), static_cast<rlim_t>(o.file_size_limit)};
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  for (const std::string& e : o.environment) {
    auto eq = e.find('=');
    if (eq == std::string::npos)
      ::unsetenv(e.c_str());
    else
      ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }
  if (o.as_nobody && ::geteuid() == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody_id, nobody_id, nobody_id) != 0 ||
        ::setresuid(nobody_id, nobody_id, nobody_id) != 0)
      ::_exit(126);
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

// Waits until the child has ended (not reaping it) or the deadline has passed; true when it
// ended.
bool ends_by(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  const int watch = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (watch < 0) return true;  // no process descriptor: wait as before
  pollfd ended{watch, POLLIN, 0};
  int n;
  do {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    n = poll(&ended, 1, static_cast<int>(std::max<long>(left.count(), 0)));
  } while (n < 0 && errno == EINTR);
  close(watch);
  return n > 0;
}

// True when every folder on the way to `path` lets others through and the file lets them run
// it: what the unprivileged user needs to start a program it is given by path.
bool others_may_run(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
  for (std::filesystem::path dir = path.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (::stat(dir.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (dir == dir.root_path()) break;
  }
  return true;
}

// The program the unprivileged user is given: the built one, or, when a checkout in a private
// folder (a `mktemp -d` clone) keeps others out of it, a copy of it in the run's folder, which
// others may pass through. The programs are linked statically against the suite, so the copy
// runs as the original does.
std::string program_for_nobody(const std::string& program) {
  if (program.find('/') == std::string::npos || others_may_run(program) || run_dir().empty())
    return program;
  static std::mutex copying;
  const std::lock_guard<std::mutex> lock(copying);
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(run_dir()) / "programs";
  const fs::path copy = folder / fs::path(program).filename();
  std::error_code ec;
  if (!fs::exists(copy, ec)) {
    fs::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0711);
    fs::copy_file(program, copy, ec);
    if (ec) return program;  // the child's exec then fails and the test says so
    ::chmod(copy.c_str(), 0755);
  }
  return copy.string();
}

}  // namespace

child_result run_child(const std::vector<std::string>& argv, const child_options& o) {
  // A child that stops reading its input must not kill us with SIGPIPE.
  static const bool sigpipe_ignored = (signal(SIGPIPE, SIG_IGN), true);
  (void)sigpipe_ignored;
  child_result r;
  pipe_pair in, out, err;
  if (argv.empty() || !in.open() || !out.open() || !err.open()) return r;
  std::vector<std::string> run = argv;
  if (o.as_nobody && ::geteuid() == 0) run[0] = program_for_nobody(run[0]);
  pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) child_exec(run, o, in.fd[0], out.fd[1], err.fd[1]);
  in.close_end(0);
  out.close_end(1);
  err.close_end(1);
  fcntl(in.fd[1], F_SETFL, O_NONBLOCK);

  std::size_t written = 0;
  if (o.input.empty()) in.close_end(1);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(o.time_limit_seconds);
  while (out.fd[0] >= 0 || err.fd[0] >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}, {in.fd[1], POLLOUT, 0}};
    int n = poll(fds, 3, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        (i == 0 ? out : err).close_end(0);
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = write(in.fd[1], o.input.data() + written, o.input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      if (put < 0 && errno != EAGAIN && errno != EINTR) written = o.input.size();
      if (written >= o.input.size()) in.close_end(1);
    }
  }
  in.close_end(1);
  // A child that closed its output may still run: the bound holds for its end as well.
  if (!r.timed_out && !ends_by(pid, deadline)) {
    r.timed_out = true;
    kill(pid, SIGKILL);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

child_result run_program(const std::vector<std::string>& argv, const std::string& input,
                         const std::map<std::string, std::string>& environment,
                         std::chrono::seconds limit) {
  child_options options;
  options.input = input;
  for (const auto& [name, value] : environment) options.environment.push_back(name + "=" + value);
  options.time_limit_seconds = static_cast<int>(limit.count());
  return run_child(argv, options);
}

int run_in_child(const std::function<int()>& body, bool as_nobody) {
  pid_t pid = fork();
  if (pid == 0) {
    if (as_nobody && geteuid() == 0 && (setgid(nobody_id) != 0 || setuid(nobody_id) != 0))
      _exit(90);
    _exit(body());
  }
  if (pid < 0) return -1;
  int status = 0;
  if (!wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 240.0)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -2;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string describe(const std::vector<std::string>& argv, const child_result& r) {
  std::string s = "command:";
  for (const std::string& a : argv) s += " '" + a + "'";
  s += "\nexit: " + std::to_string(r.exit_code) + " signal: " + std::to_string(r.signal) +
       (r.timed_out ? " (timed out)" : "") + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
  return s;
}

}  // namespace zub::test
