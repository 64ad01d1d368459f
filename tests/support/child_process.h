// Programs run as child processes: one that runs beside the test (a server, a peer) and is
// always ended, and one that runs to its end with its output collected. Every wait has a
// bound; a child that outlives it is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zub::test {

// A child process whose standard output and error go to a file (appended; empty path: the
// test's own), with its input from a file. It runs in a session of its own and gets none of
// the test's descriptors. Killed and reaped when the object goes.
class child_process {
 public:
  // Environment value that removes the variable instead of setting it.
  static constexpr const char* unset = "\x01unset";

  child_process() = default;
  explicit child_process(const std::vector<std::string>& argv, const std::string& output_path = "",
                         const std::map<std::string, std::string>& environment = {},
                         const std::string& input_path = "/dev/null") {
    start(argv, output_path, environment, input_path);
  }
  ~child_process() { kill_now(); }
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  // The program is looked up in PATH when its name has no slash.
  bool start(const std::vector<std::string>& argv, const std::string& output_path = "",
             const std::map<std::string, std::string>& environment = {},
             const std::string& input_path = "/dev/null");

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  bool running();
  // The exit status (128 + signal when a signal ended it), or -1 when the child did not end
  // within the bound.
  int wait_exit(double seconds = 30);
  void kill_now();
  // Ends the child the way an operator would (SIGTERM), then makes sure it is gone.
  void terminate(double seconds = 10);

 private:
  pid_t pid_ = -1;
  int status_ = 0;
};

struct child_options {
  std::string input;                     // written to the child's standard input, then closed
  std::vector<std::string> environment;  // "NAME=VALUE" set, or "NAME" removed, on top of ours
  long file_size_limit = -1;             // RLIMIT_FSIZE in bytes (writes beyond fail, EFBIG)
  bool as_nobody = false;                // drop to the unprivileged user (only when we are root)
  int time_limit_seconds = 300;
};

struct child_result {
  int exit_code = -1;  // -1 when the child did not exit normally
  int signal = 0;      // the signal that ended it, if any
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs a program to its end and collects its exit status and output. The child has no
// controlling terminal (it runs in a session of its own), so programs that ask for a password
// read it from standard input.
child_result run_child(const std::vector<std::string>& argv, const child_options& options = {});

// Runs `body` in a forked child and gives the child's exit status (0 = its expectations held;
// 128 + signal when a signal ended it; -1 when it could not start; -2 when it did not end
// within the bound and was killed). With `as_nobody`, and when the tests run as root, the
// child first becomes the unprivileged user, so that access rights apply to it. The bound only
// ends a child that hangs: it is far above what a body needs on a busy machine (a scan of a
// sanitized program's whole memory takes half a minute there) and below a test's own limit.
int run_in_child(const std::function<int()>& body, bool as_nobody = false);

// run_child with `input` on the program's standard input, `environment` set on top of ours,
// and `limit` as its bound.
child_result run_program(const std::vector<std::string>& argv, const std::string& input = "",
                         const std::map<std::string, std::string>& environment = {},
                         std::chrono::seconds limit = std::chrono::seconds(60));

// For test messages: the command line and what came back.
std::string describe(const std::vector<std::string>& argv, const child_result& r);

}  // namespace zub::test
