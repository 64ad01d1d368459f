// A test program as a hang leaves it: it starts an agent-like service (detached, in a session
// of its own, its parent gone) and a plain child, makes a temporary folder with a key in it,
// writes what it made to the report file and waits. With "end" as its second argument it
// ends at once instead, as a passing test does (having forgotten to stop what it started).
// With "env" it only writes the environment a program it starts finds, and ends.
//
// Usage: zubtestrunaway REPORT [end|env]
// The report: the run's folder, the temporary folder, then one process id per line.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_run.h"

namespace {

// Starts `sleep` as a service manager starts a service: the middle process leaves the session
// and ends, so the service's parent is gone. Its process id, or -1.
pid_t start_detached() {
  int report[2];
  if (::pipe(report) != 0) return -1;
  const pid_t middle = ::fork();
  if (middle == 0) {
    ::setsid();
    const pid_t service = ::fork();
    if (service == 0) {
      ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    [[maybe_unused]] ssize_t n = ::write(report[1], &service, sizeof service);
    ::_exit(0);
  }
  ::close(report[1]);
  pid_t service = -1;
  if (::read(report[0], &service, sizeof service) != sizeof service) service = -1;
  ::close(report[0]);
  ::waitpid(middle, nullptr, 0);
  return service;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argc > 2 ? argv[2] : "";
  if (mode == "env") {
    zub::test::write_file(argv[1], zub::test::run_child({"env"}).out);
    return 0;
  }
  const bool end = mode == "end";
  zub::test::temp_dir folder("zub-runaway");
  zub::test::write_file(folder / "ca.key", "a key that must not stay behind\n");
  // The program never returns from main: no destructor ends the child or removes the folder.
  zub::test::child_process child({"sleep", "600"});
  const std::vector<pid_t> started{start_detached(), child.pid()};

  const std::string report = argv[1];
  {
    std::ofstream out(report + ".part");
    out << zub::test::run_dir() << "\n" << folder.path() << "\n";
    for (pid_t pid : started) out << pid << "\n";
  }
  ::rename((report + ".part").c_str(), report.c_str());
  if (end) ::_exit(0);
  for (;;) ::pause();
}
