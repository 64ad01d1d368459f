// The run of a test program: however the program ends (killed by ctest at its timeout, or at
// its own end having left things running), nothing of its run stays, no process it started
// (a detached service included) and no folder with its keys; and what it starts sees the
// run's environment, not the machine user's.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/param_name.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_run.h"
#include "tests/support/wait.h"

namespace zub::test {
namespace {

const std::string runaway = std::string(ZUB_TEST_DIR) + "/zubtestrunaway";

struct ending {
  std::string name;
  bool killed_by_ctest;
};

// A process still there (not ended, or ended but not yet reaped).
bool alive(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t state = stat.rfind(')');
  return state != std::string::npos && state + 2 < stat.size() && stat[state + 2] != 'Z';
}

// ctest runs the program as the one test of a folder, with a limit it outlives.
child_result run_under_ctest(const std::string& dir, const std::string& report,
                             const child_options& options) {
  write_file(dir + "/CTestTestfile.cmake",
             "add_test(runaway \"" + runaway + "\" \"" + report + "\")\n"
             "set_tests_properties(runaway PROPERTIES TIMEOUT 20)\n");
  return run_child({ZUB_CTEST_COMMAND, "--test-dir", dir, "--output-on-failure"}, options);
}

class run_guard : public ::testing::TestWithParam<ending> {};

TEST_P(run_guard, leaves_no_process_and_no_folder_behind) {
  temp_dir dir;
  const std::string report = dir / "report";
  const std::string runs = dir / "runs";
  std::filesystem::create_directory(runs);
  child_options options;
  // A test program of its own, not a process of this test's run; its run's folder under `runs`.
  options.environment = {run_variable, "TMPDIR=" + runs};
  options.time_limit_seconds = 120;

  if (GetParam().killed_by_ctest) {
    const child_result r = run_under_ctest(dir.path(), report, options);
    EXPECT_NE(r.out.find("Timeout"), std::string::npos) << describe({"ctest"}, r);
  } else {
    const child_result r = run_child({runaway, report, "end"}, options);
    EXPECT_EQ(r.exit_code, 0) << describe({runaway}, r);
  }

  const std::vector<std::string> lines = lines_of(read_file(report));
  ASSERT_EQ(lines.size(), 4u) << "the program did not report what it started";
  const std::string run = lines[0], folder = lines[1];
  EXPECT_EQ(folder.rfind(run + "/", 0), 0u) << folder << " is outside the run " << run;
  std::vector<pid_t> started;
  for (std::size_t i = 2; i < lines.size(); ++i) started.push_back(std::stoi(lines[i]));
  for (pid_t pid : started) ASSERT_GT(pid, 0) << "the program could not start a process";

  const std::string marker = std::string(run_variable) + "=" + run;
  const bool all_gone = wait_until(
      [&] {
        for (pid_t pid : started)
          if (alive(pid)) return false;
        return processes_with(marker).empty() && !std::filesystem::exists(run);
      },
      30.0);
  EXPECT_TRUE(all_gone);
  for (pid_t pid : started) {
    EXPECT_FALSE(alive(pid)) << "process " << pid << " of the run is still there";
    if (alive(pid)) ::kill(pid, SIGKILL);
  }
  EXPECT_EQ(processes_with(marker), std::vector<pid_t>{});
  EXPECT_FALSE(std::filesystem::exists(folder)) << folder << " with its key is still there";
  EXPECT_TRUE(std::filesystem::is_empty(runs)) << "the run's folder is still there";
}

INSTANTIATE_TEST_SUITE_P(ends, run_guard,
                         ::testing::Values(ending{"killed_at_its_timeout", true},
                                           ending{"ended_leaving_things_running", false}),
                         param_name());

// What the machine's user has set (proxies, a home with its shell configuration, per-user
// settings) does not reach the programs a test starts: they find the run's own directories.
TEST(run_environment, programs_a_test_starts_find_no_proxy_and_the_runs_own_directories) {
  temp_dir dir;
  const std::string report = dir / "env";
  child_options options;
  options.environment = {run_variable,
                         "http_proxy=http://127.0.0.1:9",
                         "HTTPS_PROXY=http://127.0.0.1:9",
                         "all_proxy=socks5://127.0.0.1:9",
                         "HOME=/root-of-the-machine",
                         "XDG_CONFIG_HOME=/config-of-the-machine",
                         "TMPDIR=" + dir.path()};
  const child_result r = run_child({runaway, report, "env"}, options);
  ASSERT_EQ(r.exit_code, 0) << describe({runaway}, r);

  std::map<std::string, std::string> seen;
  for (const std::string& line : lines_of(read_file(report))) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) seen[line.substr(0, eq)] = line.substr(eq + 1);
  }
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "all_proxy", "XDG_CONFIG_HOME"})
    EXPECT_EQ(seen.count(name), 0u) << name << "=" << seen[name];
  const std::string run = seen[run_variable];
  ASSERT_EQ(run.rfind(dir.path() + "/zub-run-", 0), 0u) << run;
  EXPECT_EQ(seen["HOME"], run + "/home");
  EXPECT_EQ(seen["TMPDIR"], run + "/tmp");
  EXPECT_EQ(seen["XDG_RUNTIME_DIR"], run + "/runtime");
}

}  // namespace
}  // namespace zub::test
