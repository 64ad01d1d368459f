// Every program of the suite answers --version with its name and the one version of the build,
// and --help with its usage on standard output, without touching anything else.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/child_process.h"
#include "tests/support/param_name.h"
#include "tests/support/programs.h"

namespace zub {
namespace {

class version_and_help : public ::testing::TestWithParam<std::string> {};

TEST_P(version_and_help, answer_on_standard_output) {
  const std::string& program = GetParam();
  const std::string path = test::program_path(program);

  test::child_result version = test::run_program({path, "--version"});
  EXPECT_EQ(version.exit_code, 0) << version.err;
  EXPECT_EQ(version.out, program + " " ZUB_VERSION "\n");
  EXPECT_EQ(version.err, "");

  test::child_result help = test::run_program({path, "--help"});
  EXPECT_EQ(help.exit_code, 0) << help.err;
  EXPECT_NE(help.out.find(program + " "), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("invalid option"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");
}

INSTANTIATE_TEST_SUITE_P(each, version_and_help,
                         ::testing::Values("czub", "zubserve", "zubss", "zubcc", "zubsc"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace zub
