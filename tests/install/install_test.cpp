// make install into a DESTDIR puts the programs, the man pages and the systemd unit in place,
// and make uninstall removes them again. The Makefile's own recipes run on this build (its
// release build and package setup taken as done).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace zub {
namespace {

const std::string source_dir = ZUB_SOURCE_DIR;
const std::string build_dir = ZUB_BUILD_DIR;
const std::string prefix = ZUB_INSTALL_PREFIX;

test::child_result make(const std::string& target, const std::string& destdir) {
  return test::run_program({"make", "--no-print-directory", "-C", source_dir, "-o", "release",
                            "-o", "setup", target, "RELEASE=" + build_dir, "DESTDIR=" + destdir},
                           "", {}, std::chrono::seconds(120));
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXOTH) != 0;
}

std::vector<std::string> files_under(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_directory()) files.push_back(e.path());
  }
  return files;
}

TEST(make_install, puts_everything_in_place_and_uninstall_takes_it_away) {
  test::temp_dir destdir("zub-destdir");
  const std::string root = destdir.path() + prefix;
  test::child_result r = make("install", destdir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  for (const char* program : {"czub", "zubserve", "zubss", "zubcc", "zubsc", "zubmgr"}) {
    EXPECT_TRUE(is_executable_file(root + "/bin/" + program)) << program;
  }
  // The manager finds its help next to itself.
  for (const char* help : {"zubserver/contexts.map", "zubserver/index.html"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(root + "/bin/" + help)) << help;
  }
  for (const char* page : {"man1/czub.1", "man1/zubserve.1", "man1/zubmgr.1", "man8/zubsc.8",
                           "man8/zubss.8", "man8/zubcc.8"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(root + "/share/man/" + page)) << page;
  }
  const std::string unit_path = root + "/lib/systemd/system/zub.service";
  const std::string unit = test::read_file(unit_path);
  for (const std::string& line :
       {std::string("Type=oneshot"), std::string("RemainAfterExit=yes"),
        "ExecStart=" + prefix + "/bin/zubsc boot", "ExecStop=" + prefix + "/bin/zubsc shutdown",
        std::string("WantedBy=multi-user.target")}) {
    EXPECT_NE(unit.find("\n" + line + "\n"), std::string::npos) << line << "\n" << unit;
  }

  // systemd checks the unit, its commands pointed at the installed programs.
  if (::access("/usr/bin/systemd-analyze", X_OK) == 0) {
    std::string relocated = unit;
    const std::string bin = prefix + "/bin/";
    for (auto at = relocated.find(bin); at != std::string::npos;
         at = relocated.find(bin, at + root.size())) {
      relocated.replace(at, bin.size(), root + "/bin/");
    }
    test::temp_dir check("zub-unit");
    test::write_file(check.file("zub.service"), relocated);
    test::child_result v =
        test::run_program({"systemd-analyze", "verify", "--man=no", check.file("zub.service")});
    EXPECT_EQ(v.exit_code, 0) << v.err;
    EXPECT_EQ(v.out + v.err, "") << "systemd finds fault with the unit";
  }

  r = make("uninstall", destdir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(files_under(destdir.path()), std::vector<std::string>{}) << "left behind";
}

}  // namespace
}  // namespace zub
