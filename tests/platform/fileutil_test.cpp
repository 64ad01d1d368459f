/*
 * Checks that write_file_atomic delivers its contents, with the requested mode, even when its
 * temporary names are already taken by links or leftovers. The test plants one kind of obstacle
 * per round in a fresh directory, writes the target once, then inspects both the target and the
 * file the links lead to.
 */
#include "platform/fileutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace zub {
namespace {

namespace fs = std::filesystem;

// What stands at the writer's temporary names before it runs.
enum class planted { symlink_to_victim, hard_link_to_victim, leftover_file };

struct plant_case {
  const char* name;
  planted what;
};

// The temporary names are "#<name>.<pid>.<n>.tmp" with a per-process counter; every name the
// writer can use in this test is taken in advance.
constexpr unsigned names_taken = 200;

// Takes the counters 0 to 199 for this pid, so with pid 4711 and base "value" the names run from
// "#value.4711.0.tmp" to "#value.4711.199.tmp". The range leaves room because the counter is not
// reset between rounds.
void plant(const test::temp_dir& dir, const std::string& base, planted what,
           const std::string& victim) {
  for (unsigned n = 0; n < names_taken; ++n) {
    const std::string tmp =
        dir / ("#" + base + "." + std::to_string(::getpid()) + "." + std::to_string(n) + ".tmp");
    switch (what) {
      case planted::symlink_to_victim: fs::create_symlink(victim, tmp); break;
      case planted::hard_link_to_victim: fs::create_hard_link(victim, tmp); break;
      case planted::leftover_file: test::write_file(tmp, "left over"); break;
    }
  }
}

TEST(WriteFileAtomic, NeverWritesThroughWhatStandsAtTheTemporaryName) {
  const plant_case cases[] = {
      {"symbolic link to another file", planted::symlink_to_victim},
      {"hard link to another file", planted::hard_link_to_victim},
      {"leftover of a crashed writer", planted::leftover_file},
  };
  for (const plant_case& c : cases) {
    SCOPED_TRACE(c.name);
    test::temp_dir dir;
    const std::string victim = dir / "victim";
    test::write_file(victim, "untouched");
    const std::string target = dir / "value";
    plant(dir, "value", c.what, victim);

    ASSERT_EQ(write_file_atomic(target, "new contents", 0600), 0);
    EXPECT_EQ(test::read_file(target), "new contents");
    // Renaming a planted link onto the target would leave a link here.
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(test::read_file(victim), "untouched");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

}  // namespace
}  // namespace zub
