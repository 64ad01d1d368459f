/*
 * Runs the registry calls against a temporary root in which keys are directories and a key's
 * values are lines of one text file, then checks both the returned codes and what lies on disk.
 * Tests make keys with create_key, then write, read, list or delete through that handle or through
 * a second one opened by path. Some checks go around the calls: they read or damage the "#values"
 * file, look at file modes, or fork children, because other processes work on the same files.
 * Machine keys and per-user keys live in separate directories under the root.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "tests/platform/temp_root.h"

namespace zub {
namespace {

using Registry = testing::temp_root_test;

// EXPECT is used because gtest's ASSERT macros cannot stand in a function that returns a value.
// After a failed create the caller therefore goes on with a handle made from nullptr.
unique_hkey create_key(HKEY root, const char* path, DWORD access = KEY_ALL_ACCESS) {
  HKEY k = nullptr;
  EXPECT_EQ(RegCreateKeyEx(root, path, access, &k), ERROR_SUCCESS) << path;
  return unique_hkey(k);
}

TEST_F(Registry, TypedValuesRoundTripThroughTheFile) {
  auto key = create_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test");
  // The file keeps one value per line with tabs between its parts, so a tab or newline inside a
  // name or a text comes back only if it is written in another form. The empty name and the empty
  // text must also stay apart from a missing value.
  struct {
    const char* name;
    std::string text;
  } texts[] = {
      {"Configuration", "/etc/zub/site.zub"},
      {"", "the default value"},
      {"with blanks and %", "100% sure"},
      {"Line\tBreaks\n", "a\tb\nc\r\n"},
      {"Empty", ""},
      {"Utf8", "\xc3\xa9t\xc3\xa9"},
  };
  for (const auto& t : texts) ASSERT_EQ(reg_set_string(key.get(), t.name, t.text), ERROR_SUCCESS);
  // Both ends of the 32-bit range and one number between; their names become N0, N7 and
  // N4294967295.
  const DWORD numbers[] = {0, 7, 0xFFFFFFFFu};
  for (DWORD n : numbers) {
    ASSERT_EQ(reg_set_dword(key.get(), ("N" + std::to_string(n)).c_str(), n), ERROR_SUCCESS);
  }
  // Holds a zero and a newline, so the length must bound it, not a terminator or a line end.
  const unsigned char blob[] = {0, 1, 2, 0xff, '\n', '%'};
  ASSERT_EQ(RegSetValueEx(key.get(), "Blob", REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);

  // Read back through a fresh handle, so nothing comes from memory.
  key.reset();
  HKEY raw = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", KEY_READ, &raw), ERROR_SUCCESS);
  // raw stays usable for the calls below as long as this owner lives.
  unique_hkey again(raw);
  for (const auto& t : texts) {
    std::string v;
    EXPECT_EQ(reg_get_string(raw, t.name, v), ERROR_SUCCESS) << t.name;
    EXPECT_EQ(v, t.text) << t.name;
  }
  for (DWORD n : numbers) {
    // Starts at 1, which is none of the numbers, so a call that reported success without storing
    // anything would be noticed.
    DWORD v = 1;
    EXPECT_EQ(reg_get_dword(raw, ("N" + std::to_string(n)).c_str(), v), ERROR_SUCCESS);
    EXPECT_EQ(v, n);
  }
  DWORD type = 0, size = sizeof blob;
  unsigned char back[sizeof blob] = {};
  EXPECT_EQ(RegQueryValueEx(raw, "Blob", &type, back, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(std::memcmp(back, blob, sizeof blob), 0);

  // The values are one readable file in the key's directory.
  std::string file = testing::read_file(reg_key_directory(raw) + "/#values");
  EXPECT_NE(file.find("Configuration\tREG_SZ\t/etc/zub/site.zub\n"), std::string::npos) << file;
  EXPECT_NE(file.find("N7\tREG_DWORD\t7\n"), std::string::npos) << file;
  EXPECT_EQ(reg_key_directory(raw), path("registry/HKLM/SOFTWARE/Test"));
}

TEST_F(Registry, QuerySizesAndTheTerminatingZero) {
  auto key = create_key(HKEY_LOCAL_MACHINE, "K");
  ASSERT_EQ(reg_set_string(key.get(), "S", "abc"), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  // A null buffer asks only for the type and the size needed.
  EXPECT_EQ(RegQueryValueEx(key.get(), "S", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 4u);  // with its terminating zero
  char small[2];
  size = sizeof small;
  // Two bytes cannot hold "abc" and its zero: the call fails and changes size from 2 to the 4
  // bytes needed, so a caller can allocate and ask again.
  EXPECT_EQ(RegQueryValueEx(key.get(), "S", &type, reinterpret_cast<unsigned char*>(small), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  // Filled with 'x', so the zero that ends the comparison below has to come from the call.
  char exact[4] = {'x', 'x', 'x', 'x'};
  size = sizeof exact;
  EXPECT_EQ(RegQueryValueEx(key.get(), "S", &type, reinterpret_cast<unsigned char*>(exact), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(exact, "abc");
}

// The steps build on each other: D and S must exist for the wrong-type checks, and K is deleted
// only after the value checks are done.
TEST_F(Registry, FailurePathsGiveTheirWin32Numbers) {
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "No\\Such\\Key", KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(k, nullptr);
  auto key = create_key(HKEY_LOCAL_MACHINE, "K");
  std::string s;
  DWORD d = 0;
  EXPECT_EQ(reg_get_string(key.get(), "missing", s), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValue(key.get(), "missing"), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(reg_set_dword(key.get(), "D", 5), ERROR_SUCCESS);
  ASSERT_EQ(reg_set_string(key.get(), "S", "5"), ERROR_SUCCESS);
  EXPECT_EQ(reg_get_string(key.get(), "D", s), ERROR_INVALID_DATA);  // wrong type
  EXPECT_EQ(reg_get_dword(key.get(), "S", d), ERROR_INVALID_DATA);
  unsigned char two[2] = {};
  EXPECT_EQ(RegSetValueEx(key.get(), "D", REG_DWORD, two, 2), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueEx(key.get(), "X", 99, two, 2), ERROR_INVALID_PARAMETER);

  // A read-only handle neither writes nor deletes values.
  HKEY ro = nullptr;
  // A second handle on the same key while the first still has full access: the access belongs to
  // the handle, not to the key.
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "K", KEY_READ, &ro), ERROR_SUCCESS);
  unique_hkey read_only(ro);
  EXPECT_EQ(reg_set_string(ro, "S", "x"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValue(ro, "S"), ERROR_ACCESS_DENIED);

  // Deleted value, then deleted key.
  EXPECT_EQ(RegDeleteValue(key.get(), "S"), ERROR_SUCCESS);
  EXPECT_EQ(reg_get_string(key.get(), "S", s), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg_get_dword(key.get(), "D", d), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "K"), ERROR_SUCCESS);
  // The handle outlives its key. Reading through it finds nothing, and writing gets an error of
  // its own, so a late write does not bring the deleted key back.
  EXPECT_EQ(reg_get_dword(key.get(), "D", d), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg_set_dword(key.get(), "D", 1), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "K"), ERROR_FILE_NOT_FOUND);

  // A damaged values file is reported, not silently emptied by the next write.
  auto broken = create_key(HKEY_LOCAL_MACHINE, "Broken");
  ASSERT_EQ(reg_set_string(broken.get(), "Keep", "me"), ERROR_SUCCESS);
  {
    // Appending leaves the good line of Keep in place, yet even Keep is refused below: one bad
    // line condemns the whole file. The block closes the stream, which puts the line on disk
    // before the next read.
    std::ofstream f(reg_key_directory(broken.get()) + "/#values", std::ios::app);
    f << "garbage line without tabs\n";
  }
  EXPECT_EQ(reg_get_string(broken.get(), "Keep", s), ERROR_INVALID_DATA);
  EXPECT_EQ(reg_set_string(broken.get(), "Other", "x"), ERROR_INVALID_DATA);
  EXPECT_NE(testing::read_file(reg_key_directory(broken.get()) + "/#values").find("garbage"),
            std::string::npos);

  // This computer's own name connects to its own registry.
  HKEY remote = nullptr;
  EXPECT_EQ(RegConnectRegistry("\\\\.", HKEY_LOCAL_MACHINE, &remote), ERROR_SUCCESS);
  EXPECT_EQ(remote, HKEY_LOCAL_MACHINE);
}

TEST_F(Registry, KeyNamesCannotLeaveTheirHive) {
  // Were ".." followed as a directory, three steps up from registry/HKLM/Services would reach the
  // root itself, and the key would appear as path("escape").
  auto key = create_key(HKEY_LOCAL_MACHINE, "Services\\..\\..\\..\\escape\\a/b");
  ASSERT_TRUE(key);
  std::string dir = reg_key_directory(key.get());
  // rfind with position 0 matches at the start alone, so this asks whether dir begins with the
  // hive's directory.
  EXPECT_EQ(dir.rfind(path("registry/HKLM/"), 0), 0u) << dir;
  EXPECT_FALSE(std::filesystem::exists(path("escape")));
  std::string name;
  HKEY services = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Services", KEY_READ, &services), ERROR_SUCCESS);
  unique_hkey s(services);
  ASSERT_EQ(RegEnumKeyEx(services, 0, name), ERROR_SUCCESS);
  EXPECT_EQ(name, "..");
}

TEST_F(Registry, SubkeysEnumerateSortedAndDeleteKeyRefusesParents) {
  // Made out of order to show the sorting. P and P\c come into being on the way to the deeper
  // keys.
  for (const char* k : {"P\\b", "P\\a", "P\\c\\deep"}) create_key(HKEY_LOCAL_MACHINE, k);
  HKEY raw = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "P", KEY_READ, &raw), ERROR_SUCCESS);
  unique_hkey p(raw);
  std::vector<std::string> names;
  std::string name;
  for (DWORD i = 0; RegEnumKeyEx(raw, i, name) == ERROR_SUCCESS; ++i) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  // The loop above stops at any error; this shows that it stopped at the end of the list. "deep"
  // is not listed, being a level lower.
  EXPECT_EQ(RegEnumKeyEx(raw, 3, name), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "P\\c"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "P\\c"), ERROR_SUCCESS);
  HKEY gone = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "P\\c\\deep", KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
  DWORD disposition = 0;
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "P\\a", KEY_ALL_ACCESS, &k, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(k);
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "P\\z", KEY_ALL_ACCESS, &k, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(k);
}

TEST_F(Registry, CurrentUserLivesInThePerUserDirectory) {
  auto key = create_key(HKEY_CURRENT_USER, "Software\\Korvanta\\ZUBMGR");
  ASSERT_EQ(reg_set_dword(key.get(), "WindowX", 40), ERROR_SUCCESS);
  EXPECT_EQ(reg_key_directory(key.get()), path("user/zub/registry/HKCU/Software/Korvanta/ZUBMGR"));
  HKEY machine = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Korvanta\\ZUBMGR", KEY_READ, &machine),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, AdministratorsOnlyKeyIsPrivateToItsOwner) {
  auto key = create_key(HKEY_LOCAL_MACHINE, "Services\\S\\Parameters");
  ASSERT_EQ(reg_set_string(key.get(), "Configuration", "/c.zub"), ERROR_SUCCESS);
  // The key already holds a value, so the change must reach the existing file as well as the
  // directory.
  ASSERT_EQ(RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION,
                              key_security{key_security::access::administrators_only}),
            ERROR_SUCCESS);
  std::string dir = reg_key_directory(key.get());
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  ASSERT_EQ(::stat((dir + "/#values").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Values written later keep the key private.
  ASSERT_EQ(reg_set_string(key.get(), "More", "x"), ERROR_SUCCESS);
  ASSERT_EQ(::stat((dir + "/#values").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to try as another user";
  ::chmod(root_.c_str(), 0755);
  // The root was opened to others first, so a refusal comes from the key's own mode. The child's
  // exit code tells which step went wrong: 1 for the private key, 2 for its parent.
  int code = testing::run_as_other_user([] {
    HKEY k = nullptr;
    LONG r = RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Services\\S\\Parameters", KEY_READ, &k);
    if (r != ERROR_ACCESS_DENIED) return 1;
    // The service key itself stays readable.
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Services\\S", KEY_READ, &k) != ERROR_SUCCESS) return 2;
    RegCloseKey(k);
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// Six processes add 15 values each to one file, 90 in all; a writer that put back an outdated copy
// would drop the others' lines.
TEST_F(Registry, WritersInSeveralProcessesKeepEachOthersValues) {
  auto key = create_key(HKEY_LOCAL_MACHINE, "Shared");
  constexpr int kWriters = 6, kValuesEach = 15;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    // The child leaves through _exit on each path, so it never runs the fixture's clean-up, which
    // belongs to the parent. Its exit code carries the result, since a gtest failure recorded in a
    // child does not reach the parent.
    if (pid == 0) {
      HKEY k = nullptr;
      if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Shared", KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) {
        ::_exit(1);
      }
      for (int i = 0; i < kValuesEach; ++i) {
        std::string name = "w" + std::to_string(w) + "v" + std::to_string(i);
        if (reg_set_dword(k, name.c_str(), static_cast<DWORD>(i)) != ERROR_SUCCESS) ::_exit(2);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kValuesEach; ++i) {
      DWORD v = 99;
      std::string name = "w" + std::to_string(w) + "v" + std::to_string(i);
      EXPECT_EQ(reg_get_dword(key.get(), name.c_str(), v), ERROR_SUCCESS) << name;
      EXPECT_EQ(v, static_cast<DWORD>(i));
    }
  }
}

}  // namespace
}  // namespace zub
