// The demo that `make demo` runs, part by part, on this build's programs: each part runs to
// its end, the configuration password never shows on a command line while it runs (every
// user of the computer can read command lines in /proc until a program wipes them), and no part
// shows the password prompts of the programs that read it from a file.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_run.h"

namespace zub::test {
namespace {

// The password the demo scripts give their programs.
constexpr const char* kDemoPassword = "demo-password";

// The command line of a process; empty when it has gone.
std::string command_line_of(const std::string& pid) {
  const int fd = ::open(("/proc/" + pid + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string line;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) line.append(buffer, n);
  ::close(fd);
  return line;
}

// The command line of a process in `processes` that holds `secret`, or the empty text.
std::string command_line_holding(const std::string& secret, const std::vector<pid_t>& processes) {
  for (const pid_t pid : processes) {
    std::string line = command_line_of(std::to_string(pid));
    if (line.find(secret) == std::string::npos) continue;
    for (char& c : line) c = c == '\0' ? ' ' : c;
    return line;
  }
  return {};
}

// One part of the demo (scripts/demo-<part>.sh, which demo.sh runs in turn) and lines its
// output shows only when it got to its end.
struct demo_part {
  const char* name;
  std::vector<std::string> shown;
};

void PrintTo(const demo_part& p, std::ostream* os) { *os << p.name; }

class demo : public ::testing::TestWithParam<demo_part> {};

TEST_P(demo, runs_to_its_end_without_a_password_on_any_command_line) {
  const demo_part& part = GetParam();
  temp_dir dir("zub-demo");
  const std::string output = dir / "demo.out";
  child_process script(
      {"bash", std::string(ZUB_SOURCE_DIR) + "/scripts/demo-" + part.name + ".sh", ZUB_BIN_DIR},
      output, {{"TMPDIR", dir.path()}});
  ASSERT_TRUE(script.started());

  // The processes the demo started, however detached, inherit its TMPDIR; other programs of
  // the computer are none of its business, whatever their command lines hold.
  const std::string started_by_demo = "TMPDIR=" + dir.path();
  std::string exposed;
  bool demo_seen = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  while (script.running() && std::chrono::steady_clock::now() < deadline) {
    const std::vector<pid_t> processes = processes_with(started_by_demo);
    demo_seen = demo_seen || !processes.empty();
    if (exposed.empty()) exposed = command_line_holding(kDemoPassword, processes);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const int status = script.wait_exit(1);
  const std::string shown = read_file(output);
  EXPECT_EQ(status, 0) << shown;
  EXPECT_TRUE(demo_seen) << "no process of the demo was looked at";
  EXPECT_EQ(exposed, "") << "a command line held the password";
  for (const auto& line : part.shown) {
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
  }
  EXPECT_EQ(shown.find("Enter password"), std::string::npos) << shown;
}

INSTANTIATE_TEST_SUITE_P(
    part, demo,
    ::testing::Values(
        demo_part{"czub", {"/C=DE/O=Example/*, webuser", "sessions=web"}},
        demo_part{"tunnel", {"The web server sees user demo"}},
        demo_part{"agents", {"Hello through the ZUB tunnel", "DISCONNECT session"}},
        demo_part{"ftp", {"8 MiB fetched byte for byte", "8 MiB stored byte for byte"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zub::test
