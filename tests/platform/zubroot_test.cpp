/*
 * Checks how names become file names and back, where the root and user directories are taken from,
 * which computer names mean this machine, and how private directories are made. The environment
 * tests change variables of the whole process and put them back at their end, so they must not run
 * in parallel threads. The directory test works on real files below a temporary root.
 */
#include "platform/zubroot.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "tests/platform/temp_root.h"

namespace zub {
namespace {

// Each row is checked in both directions. A dot is escaped at the start of a name but kept later,
// so ".." becomes "%2E." and "x.y" stays. The percent sign is escaped itself, as "%41" would
// otherwise come back as "A".
TEST(EscapeName, KeepsPlainNamesAndEscapesTheRest) {
  struct {
    const char* name;
    const char* file;
  } cases[] = {
      {"ZUB Server - ftp1", "ZUB Server - ftp1"},
      {"a/b", "a%2Fb"},
      {"..", "%2E."},
      {".hidden", "%2Ehidden"},
      {"x.y", "x.y"},
      {"%41", "%2541"},
      {"#values", "%23values"},
      {"tab\there", "tab%09here"},
      {"\xc3\xa9t\xc3\xa9", "%C3%A9t%C3%A9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_name(c.name), c.file) << c.name;
    EXPECT_EQ(unescape_name(c.file), c.name) << c.file;
  }
}

// The empty string is the refusal in both directions. The limit of 255 bytes applies to the
// escaped name: 100 slashes take three bytes each, making 300.
TEST(EscapeName, RefusesEmptyAndOverlongNames) {
  EXPECT_EQ(escape_name(""), "");
  EXPECT_EQ(escape_name(std::string(255, 'a')), std::string(255, 'a'));
  EXPECT_EQ(escape_name(std::string(256, 'a')), "");
  EXPECT_EQ(escape_name(std::string(100, '/')), "");  // 300 bytes escaped
  for (const char* bad : {"%", "%4", "%G0", "a%zz"}) EXPECT_EQ(unescape_name(bad), "") << bad;
}

TEST(ZubRoot, ComesFromTheEnvironmentWithTheSystemDefault) {
  const char* saved = std::getenv("ZUB_ROOT");
  // The value is copied because setenv and unsetenv may invalidate the pointer from getenv. After
  // that, saved just tells whether the variable was set.
  std::string keep = saved ? saved : "";
  ::unsetenv("ZUB_ROOT");
  EXPECT_EQ(zub_root(), "/var/lib/zub");
  EXPECT_TRUE(zub_root_is_system());
  ::setenv("ZUB_ROOT", "/tmp/somewhere/", 1);
  // The trailing slash is dropped, so joining a relative path gives a single slash.
  EXPECT_EQ(zub_root(), "/tmp/somewhere");
  EXPECT_EQ(zub_root_path("registry/HKLM"), "/tmp/somewhere/registry/HKLM");
  EXPECT_FALSE(zub_root_is_system());
  if (saved) ::setenv("ZUB_ROOT", keep.c_str(), 1);
  else ::unsetenv("ZUB_ROOT");
}

TEST(ZubRoot, UserDirectoryFollowsXdgThenHome) {
  std::string xdg = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("XDG_CONFIG_HOME", "/x/cfg", 1);
  EXPECT_EQ(user_config_dir(), "/x/cfg/zub");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(user_config_dir(), "/home/u/.config/zub");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(user_config_dir(), "/home/u/.config/zub");
  if (xdg.empty()) ::unsetenv("XDG_CONFIG_HOME");
  else ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  ::setenv("HOME", home.c_str(), 1);
}

TEST(ZubRoot, LocalComputerNames) {
  // The last byte is held back from gethostname and stays zero, so the name is terminated even if
  // it was cut.
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  for (std::string local : {std::string(""), std::string("."), std::string("\\\\."),
                            std::string(host), "\\\\" + std::string(host)}) {
    EXPECT_TRUE(is_local_computer(local)) << local;
  }
  EXPECT_FALSE(is_local_computer("some-other-host.example"));
  EXPECT_FALSE(is_local_computer("\\\\fileserver"));
}

using PrivateDirectory = testing::temp_root_test;

TEST_F(PrivateDirectory, IsMode0700AndOwnedByTheRunningUser) {
  std::string dir = path("a/b/private");
  // The mode given to mkdir is narrowed by the umask, so the chmod after it makes the parent truly
  // open to all. The private directory must get 0700 regardless.
  ASSERT_EQ(make_directories(path("a"), 0777), 0);
  ::chmod(path("a").c_str(), 0777);
  ASSERT_EQ(make_private_directory(dir), 0);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  // An existing directory with a loose mode is tightened.
  ::chmod(dir.c_str(), 0755);
  ASSERT_EQ(make_private_directory(dir), 0);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A file in the way is an error.
  ASSERT_EQ(::close(::creat(path("file").c_str(), 0600)), 0);
  // The result is the errno value itself, here ENOTDIR because "file" is a regular file in the
  // middle of the path.
  EXPECT_EQ(make_private_directory(path("file/sub")), ENOTDIR);
}

}  // namespace
}  // namespace zub
