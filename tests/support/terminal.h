// A child on a new pseudo-terminal of its own, which is its controlling terminal and its
// standard input, output and error: a person at a terminal, for the tests of password prompts.
// The test keeps the terminal's own side open as well, so that its settings (echo) can be read
// while and after the child runs. Every wait is bounded.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zub::test {

class child_on_terminal {
 public:
  // Runs `body` in the child; its answer is the child's exit status.
  explicit child_on_terminal(const std::function<int()>& body);
  // Runs the program argv[0] with these arguments, with `environment` ("NAME=VALUE") added.
  explicit child_on_terminal(const std::vector<std::string>& argv,
                             const std::vector<std::string>& environment = {});
  ~child_on_terminal();
  child_on_terminal(const child_on_terminal&) = delete;
  child_on_terminal& operator=(const child_on_terminal&) = delete;

  bool started() const { return pid_ > 0; }

  // Reads what the child writes until `text` has appeared (or, with an empty text, until the
  // child has ended and closed the terminal); false when that does not happen in time.
  bool read_until(const std::string& text);
  // Types `text` at the terminal.
  bool type(const std::string& text);
  // Whether the terminal echoes what is typed.
  bool echo_on() const;
  // Waits for the child to end; its wait status (-1 when it did not end in time).
  int wait();
  // Sends the child a signal.
  void signal(int sig);
  // Everything the child wrote so far.
  const std::string& output() const { return output_; }

 private:
  void start(const std::function<int()>& body);
  bool exited();

  int master_ = -1;
  int slave_ = -1;
  int pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  std::string output_;
};

}  // namespace zub::test
