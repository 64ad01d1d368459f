/*
 * Runs a child process on a pseudo-terminal and lets a test type to it, read its output and check
 * its echo setting. Both constructors go through start(), which forks; the parent keeps both ends
 * open, the master for reading and writing, the slave for echo_on(). exited() is where
 * read_until() and wait() learn of the child's end, and the destructor kills a child not yet
 * reaped.
 */
#include "tests/support/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace zub::test {

namespace {

// Far above what a sanitized program needs on a busy machine, below a test's own limit.
constexpr std::chrono::seconds kTerminalBound{120};

}  // namespace

child_on_terminal::child_on_terminal(const std::function<int()>& body) { start(body); }

child_on_terminal::child_on_terminal(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& environment) {
  // This runs in the forked child, so putenv may keep pointers into its copy of the strings and
  // the parent's environment stays as it was. execv does not search PATH, so argv[0] must be a
  // path; 127 is reached only if it fails.
  start([&argv, &environment] {
    for (const std::string& setting : environment) ::putenv(const_cast<char*>(setting.c_str()));
    std::vector<char*> raw;
    for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    ::execv(raw[0], raw.data());
    return 127;
  });
}

void child_on_terminal::start(const std::function<int()>& body) {
  if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  pid_ = ::fork();
  // setsid comes first because only a session leader can take a controlling terminal.
  if (pid_ == 0) {
    ::setsid();
    ::ioctl(slave_, TIOCSCTTY, 0);
    ::dup2(slave_, 0);
    ::dup2(slave_, 1);
    ::dup2(slave_, 2);
    ::close(master_);
    if (slave_ > 2) ::close(slave_);
    ::_exit(body());
  }
}

child_on_terminal::~child_on_terminal() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

bool child_on_terminal::read_until(const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + kTerminalBound;
  // Output of earlier calls counts too, so text already seen matches at once. An empty text means
  // reading until the child ends.
  while (text.empty() || output_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{master_, POLLIN, 0};
    // A short poll, so that a child that ended without closing its side is noticed.
    if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200))) <= 0) {
      // Checked only when the poll brought nothing, so output still waiting is collected before
      // the end is reported.
      if (text.empty() && exited()) return true;
      continue;
    }
    char buf[1024];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return text.empty();  // EIO once every holder of the other side is gone
    output_.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

bool child_on_terminal::type(const std::string& text) {
  return ::write(master_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool child_on_terminal::echo_on() const {
  termios t{};
  return ::tcgetattr(slave_, &t) == 0 && (t.c_lflag & ECHO);
}

int child_on_terminal::wait() {
  const auto deadline = std::chrono::steady_clock::now() + kTerminalBound;
  while (!exited() && std::chrono::steady_clock::now() < deadline) ::usleep(20000);
  // This is the raw waitpid status, to be taken apart with WIFEXITED and the like: exit code 3
  // arrives as 768.
  return reaped_ ? status_ : -1;
}

void child_on_terminal::signal(int sig) { ::kill(pid_, sig); }

bool child_on_terminal::exited() {
  int status = 0;
  // A child can be reaped only once, so its status is kept for later calls.
  if (!reaped_ && pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped_ = true;
    status_ = status;
  }
  return reaped_;
}

}  // namespace zub::test
