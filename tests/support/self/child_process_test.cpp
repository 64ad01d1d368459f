// A program run to its end is bounded by its limit even when it closes its output and runs on,
// and its output and status come back when it ends in time.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/support/child_process.h"

namespace zub::test {
namespace {

TEST(run_child, a_program_that_closes_its_output_and_runs_on_is_ended_at_its_limit) {
  child_options options;
  options.time_limit_seconds = 1;
  const child_result r = run_child({"sh", "-c", "exec >&- 2>&-; exec sleep 600"}, options);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
}

TEST(run_child, a_program_that_ends_in_time_gives_its_output_and_status) {
  const child_result r = run_child({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
}

}  // namespace
}  // namespace zub::test
