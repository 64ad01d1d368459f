// A kept set is made once and then only read: it is made again when it is unfinished or no
// longer current, a failure to make it or to get its lock comes back as a reason, and a set
// that notes a program's build is current only while that build stays.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "tests/support/kept_fixture.h"
#include "tests/support/param_name.h"
#include "tests/support/sockets.h"
#include "tests/support/temp_dir.h"

namespace zub::test {
namespace {

namespace fs = std::filesystem;

class kept_set_making : public ::testing::Test {
 protected:
  // The set "set" in the test's folder, made by a maker that counts its calls and leaves a
  // file; `current` and `failure` say how the set is judged and how making it goes.
  kept_set keep() {
    return keep_set(dir(), [&](const std::string&) { return current_; },
                    [&](const std::string& d) {
                      ++made_;
                      write_file(d + "/made", std::to_string(made_));
                      return failure_;
                    },
                    1);
  }

  std::string dir() const { return dir_ / "set"; }

  temp_dir dir_{"zub-kept-set"};
  bool current_ = true;
  std::string failure_;
  int made_ = 0;
};

TEST_F(kept_set_making, a_missing_set_is_made_once_and_then_kept) {
  EXPECT_TRUE(keep().ready());
  EXPECT_TRUE(kept_set_finished(dir()));
  const kept_set again = keep();
  EXPECT_TRUE(again.ready()) << again.failure;
  EXPECT_EQ(again.dir, dir());
  EXPECT_EQ(made_, 1);
}

TEST_F(kept_set_making, a_set_that_is_not_current_is_emptied_and_made_again) {
  ASSERT_TRUE(keep().ready());
  write_file(dir() + "/left", "from the old set");
  current_ = false;
  EXPECT_TRUE(keep().ready());
  EXPECT_EQ(made_, 2);
  EXPECT_FALSE(fs::exists(dir() + "/left"));
}

TEST_F(kept_set_making, an_unfinished_set_is_made_again) {
  ASSERT_TRUE(keep().ready());
  fs::remove(dir() + "/ready");
  EXPECT_TRUE(keep().ready());
  EXPECT_EQ(made_, 2);
}

TEST_F(kept_set_making, a_set_that_cannot_be_made_gives_the_reason_keeps_its_logs_and_is_tried_again) {
  failure_ = "the maker failed\n";
  const kept_set failed = keep();
  EXPECT_FALSE(failed.ready());
  EXPECT_EQ(failed.failure, failure_);
  EXPECT_FALSE(kept_set_finished(dir()));
  EXPECT_EQ(read_file(dir() + "/made"), "1");
  failure_.clear();
  EXPECT_TRUE(keep().ready());
  EXPECT_EQ(made_, 2);
}

TEST_F(kept_set_making, a_lock_held_elsewhere_fails_after_the_bound_without_making) {
  fs::create_directories(dir_.path());
  const fd_guard elsewhere(::open((dir() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(elsewhere.fd, LOCK_EX | LOCK_NB), 0);
  const kept_set waited = keep();
  EXPECT_FALSE(waited.ready());
  EXPECT_NE(waited.failure.find("stayed taken"), std::string::npos) << waited.failure;
  EXPECT_EQ(made_, 0);
}

struct build_case {
  const char* name;
  std::function<void(const std::string& program)> change;  // after the set noted its build
  bool unchanged;
};

void PrintTo(const build_case& c, std::ostream* os) { *os << c.name; }

// A time other than the file's own, a second later.
void touch_later(const std::string& path) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  st.st_mtim.tv_sec += 1;
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

const build_case build_cases[] = {
    {"same_build", [](const std::string&) {}, true},
    {"relinked_to_the_same_size", touch_later, false},
    {"grown", [](const std::string& p) { write_file(p, "program, rebuilt larger"); }, false},
    {"removed", [](const std::string& p) { fs::remove(p); }, false},
};

class kept_set_program : public ::testing::TestWithParam<build_case> {};

TEST_P(kept_set_program, counts_only_while_the_noted_build_stays) {
  temp_dir dir("zub-kept-set");
  const std::string program = dir / "program";
  write_file(program, "program");
  note_program(dir.path(), program);
  ASSERT_NO_FATAL_FAILURE(GetParam().change(program));
  EXPECT_EQ(program_unchanged(dir.path(), program), GetParam().unchanged);
}

INSTANTIATE_TEST_SUITE_P(cases, kept_set_program, ::testing::ValuesIn(build_cases),
                         param_name());

TEST(kept_set_program_note, a_set_without_one_does_not_count) {
  temp_dir dir("zub-kept-set");
  const std::string program = dir / "program";
  write_file(program, "program");
  EXPECT_FALSE(program_unchanged(dir.path(), program));
}

}  // namespace
}  // namespace zub::test
