// The man pages: roff that groff reads without a warning, a NAME line that the man page index
// (apropos, whatis) takes, the suite's version, every option and verb of a program's own usage
// text described, an EXAMPLES section, and no example that puts a password on a command line.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/param_name.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"

namespace zub {
namespace {

const std::string man_dir = std::string(ZUB_SOURCE_DIR) + "/doc/man";

struct man_page {
  std::string name;
  std::string page;                    // below doc/man
  std::vector<std::string> usage_run;  // the program's words that show its usage
  std::vector<std::string> verbs;      // words that must head an entry of their own
};

void PrintTo(const man_page& p, std::ostream* os) { *os << p.name; }

class man_pages : public ::testing::TestWithParam<man_page> {};

TEST_P(man_pages, read_cleanly_and_describe_the_program) {
  const man_page& p = GetParam();
  test::child_result lint = test::run_program(
      {"sh", "-c", "cd \"$0\" && groff -man -ww -z \"$1\"", man_dir, p.page});
  EXPECT_EQ(lint.exit_code, 0) << lint.err;
  EXPECT_EQ(lint.err, "") << "groff's warnings";

  // What mandb stores for apropos: "name - description" from the NAME section.
  test::child_result index = test::run_program({"lexgrog", man_dir + "/" + p.page});
  EXPECT_EQ(index.exit_code, 0) << index.out << index.err;
  EXPECT_NE(index.out.find(": \"" + p.name + " - "), std::string::npos) << index.out;

  const std::string text = test::read_file(man_dir + "/" + p.page);
  ASSERT_FALSE(text.empty());
  if (text.rfind(".so ", 0) == 0) return;  // stands for another page
  EXPECT_NE(text.find("\"ZUB " ZUB_VERSION "\""), std::string::npos) << "the suite's version in .TH";
  const auto examples = text.find("\n.SH EXAMPLES\n");
  ASSERT_NE(examples, std::string::npos) << "an EXAMPLES section";
  const std::string example_text = text.substr(examples, text.find("\n.SH ", examples + 1) - examples);
  for (const char* on_command_line : {"\\-z ", "zubserve \\-p", "\\-p \"", "echo "}) {
    EXPECT_EQ(example_text.find(on_command_line), std::string::npos)
        << "an example shows a password on a command line: " << on_command_line;
  }

  if (!p.usage_run.empty()) {
    std::vector<std::string> argv{test::program_path(p.usage_run[0])};
    argv.insert(argv.end(), p.usage_run.begin() + 1, p.usage_run.end());
    test::child_result usage = test::run_program(argv);
    const std::string shown = usage.out + usage.err;
    static const std::regex option("(^|[\\s\\[(|])(--?[A-Za-z][A-Za-z-]*)");
    std::set<std::string> options;
    for (std::sregex_iterator i(shown.begin(), shown.end(), option), end; i != end; ++i) {
      options.insert((*i)[2]);
    }
    EXPECT_GT(options.size(), 2u) << shown;
    for (const auto& o : options) {
      // roff writes each minus of an option as \-.
      EXPECT_NE(text.find(std::regex_replace(o, std::regex("-"), "\\-")), std::string::npos)
          << o << " of the usage is not in " << p.page;
    }
  }
  for (const auto& verb : p.verbs) {
    EXPECT_TRUE(std::regex_search(text, std::regex("\n\\.TP\n\\.B[IR]? " + verb + "[ \n]")))
        << "the verb " << verb << " has no entry";
  }
}

INSTANTIATE_TEST_SUITE_P(
    each, man_pages,
    ::testing::Values(
        man_page{"czub", "man1/czub.1", {"czub"}, {}},
        man_page{"zubserve", "man1/zubserve.1", {"zubserve", "-h"}, {}},
        man_page{"zubmgr", "man1/zubmgr.1", {}, {}},
        man_page{"zubsc",
                 "man8/zubsc.8",
                 {"zubsc", "--help"},
                 {"list", "query", "start", "stop", "boot", "shutdown", "log", "password",
                  "install", "remove"}},
        man_page{"zubss", "man8/zubss.8", {}, {}},
        man_page{"zubcc", "man8/zubcc.8", {}, {}}),
    test::param_name());

}  // namespace
}  // namespace zub
