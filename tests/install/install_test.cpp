// make install into a DESTDIR puts the programs, the man pages, the help pages and the systemd
// unit in place, and make uninstall removes them again with the folders it created and the
// link of the unit's enable step, leaving what was there before. The Makefile's own recipes run on this build (its
// release build and package setup taken as done).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Everything below `dir`, folders included, in name order.
std::vector<std::string> entries_under(const std::string& dir) {
  std::vector<std::string> entries;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) entries.push_back(e.path());
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST(make_install, puts_everything_in_place_and_uninstall_takes_it_away) {
  test::temp_dir destdir("zub-destdir");
  const std::string root = destdir.path() + prefix;
  // A folder that was there before, holding a file of someone else's, stays as it was.
  const std::string foreign = root + "/share/man/man1/other.1";
  std::filesystem::create_directories(root + "/share/man/man1");
  test::write_file(foreign, ".TH OTHER 1\n");
  test::child_result r = make("install", destdir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  for (const char* program : {"czub", "zubserve", "zubss", "zubcc", "zubsc", "zubmgr"}) {
    EXPECT_TRUE(is_executable_file(root + "/bin/" + program)) << program;
  }
  // Help pages are data: none of them lands in a folder on PATH.
  for (const char* help : {"contexts.map", "index.html"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(root + "/share/zub/help/" + help)) << help;
  }
  for (const auto& e : std::filesystem::directory_iterator(root + "/bin"))
    EXPECT_TRUE(e.is_regular_file()) << e.path() << " in the programs' folder";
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

  // What `systemctl enable zub.service` makes, and a link of the same name that is not ours.
  const std::string wants = destdir.path() + "/etc/systemd/system/multi-user.target.wants";
  std::filesystem::create_directories(wants);
  std::filesystem::create_symlink(prefix + "/lib/systemd/system/zub.service", wants + "/zub.service");
  std::filesystem::create_symlink("/elsewhere/zub.service", wants + "/other.service");

  r = make("uninstall", destdir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(entries_under(destdir.path() + prefix), (std::vector<std::string>{
                root + "/share", root + "/share/man", root + "/share/man/man1", foreign}))
      << "left behind";
  EXPECT_FALSE(std::filesystem::is_symlink(wants + "/zub.service"));
  EXPECT_TRUE(std::filesystem::is_symlink(wants + "/other.service"));
}

}  // namespace
}  // namespace zub
