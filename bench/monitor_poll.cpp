// One poll of the session monitor, for the benchmark's timing of another computer: the status
// pipes of the named running sessions of COMPUTER, read as the manager's monitor reads them.
//
// Usage: zubpoll COMPUTER SESSION...
// Prints the number of connection rows; exits 1, saying why, when the computer gave no answer.
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "manager/status_reader.h"
#include "platform/remote.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zubpoll COMPUTER SESSION...\n");
    return 2;
  }
  const std::vector<std::string> running_list(argv + 1, argv + argc);
  const std::atomic<bool> stop{false};
  const zub::status_rows rows = zub::read_running_sessions(running_list, {}, stop);
  const std::string failure = zub::remote_failure_text();
  if (!failure.empty()) {
    std::fprintf(stderr, "zubpoll: %s\n", failure.c_str());
    return 1;
  }
  std::printf("%zu\n", rows.size());
  return 0;
}
