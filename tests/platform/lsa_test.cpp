/*
 * Exercises the store of private data through policy handles: round trips, deletion, damaged or
 * moved files, and access rights. The fixture opens one handle with full rights on a temporary
 * root, and its two helpers store and retrieve through it. Several tests then reach past the
 * interface into the secrets directory, to check file modes and contents or to tamper with them.
 * The last test covers secret_buffer, the type that carries retrieved secrets, on its own.
 */
#include "platform/lsa.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "tests/platform/temp_root.h"

namespace zub {
namespace {

class PrivateData : public testing::temp_root_test {
 protected:
  void SetUp() override {
    temp_root_test::SetUp();
    ASSERT_EQ(LsaOpenPolicy(nullptr, POLICY_ALL_ACCESS, &policy_), ERROR_SUCCESS);
  }
  void TearDown() override {
    // TearDown also runs when the ASSERT in SetUp failed, and the handle may then still be null.
    if (policy_ != nullptr) LsaClose(policy_);
    temp_root_test::TearDown();
  }
  DWORD store(const char* key, std::string_view data) {
    return LsaStorePrivateData(policy_, key, data.data(), data.size());
  }
  // Copies whatever the buffer holds into `out` on failure too, so a caller must look at the
  // returned code before trusting the text.
  DWORD retrieve(const char* key, std::string& out) {
    secret_buffer s;
    DWORD r = LsaRetrievePrivateData(policy_, key, s);
    out.assign(s.view());
    return r;
  }
  LSA_HANDLE policy_ = nullptr;
};

TEST_F(PrivateData, SecretsRoundTripAndAreNotStoredInTheClear) {
  struct {
    const char* key;
    std::string secret;
  } cases[] = {
      {"ZUB Server - ftp1", "correct horse battery staple"},
      {"ZUB Server - x", std::string(64, 'p')},
      {"binary", std::string("a\0b\xff", 4)},
      {"#host.key", "a name like the host key's file stays apart"},
  };
  // Everything is stored before anything is read back, so a key that overwrote another's file, or
  // the host key through the name "#host.key", would show up below.
  for (const auto& c : cases) ASSERT_EQ(store(c.key, c.secret), ERROR_SUCCESS) << c.key;
  for (const auto& c : cases) {
    std::string back;
    EXPECT_EQ(retrieve(c.key, back), ERROR_SUCCESS) << c.key;
    EXPECT_EQ(back, c.secret) << c.key;
  }
  // No file of the store holds a secret's bytes.
  for (const auto& entry : std::filesystem::directory_iterator(path("secrets"))) {
    std::string content = testing::read_file(entry.path());
    for (const auto& c : cases) {
      EXPECT_EQ(content.find(c.secret), std::string::npos) << entry.path();
    }
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
  struct stat st {};
  ASSERT_EQ(::stat(path("secrets").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Storing again replaces.
  ASSERT_EQ(store("binary", "new"), ERROR_SUCCESS);
  std::string back;
  EXPECT_EQ(retrieve("binary", back), ERROR_SUCCESS);
  EXPECT_EQ(back, "new");
}

TEST_F(PrivateData, MissingDeletedTamperedAndMovedSecrets) {
  std::string back;
  EXPECT_EQ(retrieve("never stored", back), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(store("a", "secret-a"), ERROR_SUCCESS);
  ASSERT_EQ(store("b", "secret-b"), ERROR_SUCCESS);

  // Removing: once, then there is nothing left to remove.
  EXPECT_EQ(LsaStorePrivateData(policy_, "b", nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(retrieve("b", back), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(LsaStorePrivateData(policy_, "b", nullptr, 0), ERROR_FILE_NOT_FOUND);

  // A secret copied under another key name does not open there.
  std::filesystem::copy_file(path("secrets/a"), path("secrets/c"));
  // The file exists, so this is not ERROR_FILE_NOT_FOUND: the sealed content is tied to the key
  // name "a" and fails to open as "c".
  EXPECT_EQ(retrieve("c", back), ERROR_INVALID_DATA);

  // A flipped bit is detected.
  std::string sealed = testing::read_file(path("secrets/a"));
  sealed[sealed.size() / 2] ^= 1;
  // The temporary stream closes at the end of this statement, so the changed bytes are in the file
  // before the next read.
  std::ofstream(path("secrets/a"), std::ios::binary | std::ios::trunc) << sealed;
  EXPECT_EQ(retrieve("a", back), ERROR_INVALID_DATA);

  // Without the host key nothing decrypts, and a new host key does not help.
  ASSERT_EQ(store("d", "secret-d"), ERROR_SUCCESS);
  std::filesystem::remove(path("secrets/#host.key"));
  // Reading with the host key gone reports bad data; the store below is what makes a new key.
  EXPECT_EQ(retrieve("d", back), ERROR_INVALID_DATA);
  ASSERT_EQ(store("e", "secret-e"), ERROR_SUCCESS);  // makes a new host key
  EXPECT_EQ(retrieve("d", back), ERROR_INVALID_DATA);
  EXPECT_EQ(retrieve("e", back), ERROR_SUCCESS);
}

TEST_F(PrivateData, AccessRights) {
  LSA_HANDLE reader = nullptr;
  ASSERT_EQ(LsaOpenPolicy(".", POLICY_GET_PRIVATE_INFORMATION, &reader), ERROR_SUCCESS);
  EXPECT_EQ(LsaStorePrivateData(reader, "k", "x", 1), ERROR_ACCESS_DENIED);
  LsaClose(reader);
  LSA_HANDLE writer = nullptr;
  ASSERT_EQ(LsaOpenPolicy(nullptr, POLICY_CREATE_SECRET, &writer), ERROR_SUCCESS);
  secret_buffer s;
  // Nothing is stored under "k" yet, so ERROR_ACCESS_DENIED shows that the handle's rights are
  // checked ahead of the lookup.
  EXPECT_EQ(LsaRetrievePrivateData(writer, "k", s), ERROR_ACCESS_DENIED);
  LsaClose(writer);
  EXPECT_EQ(store("", "x"), ERROR_INVALID_NAME);

  // The skip comes this late so that the checks above run for every user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to try as another user";
  ASSERT_EQ(store("k", "root only"), ERROR_SUCCESS);
  ::chmod(root_.c_str(), 0755);
  // The root was opened to others just above, so the refusal has to come from the store and not
  // from an unreachable path. The code tells the failures apart: 1 when the policy did not open, 2
  // when retrieving gave anything but ERROR_ACCESS_DENIED.
  int code = testing::run_as_other_user([] {
    LSA_HANDLE p = nullptr;
    if (LsaOpenPolicy(nullptr, POLICY_ALL_ACCESS, &p) != ERROR_SUCCESS) return 1;
    secret_buffer out;
    DWORD r = LsaRetrievePrivateData(p, "k", out);
    LsaClose(p);
    return r == ERROR_ACCESS_DENIED ? 0 : 2;
  });
  EXPECT_EQ(code, 0);
}

TEST(SecretBuffer, GrowsCopiesAndTruncates) {
  secret_buffer s("abc");
  for (int i = 0; i < 100; ++i) s.push_back('x');
  // 3 characters from the start plus 100 appended; strlen below gives the same 103 only if the
  // terminating NUL moved along with the growth.
  EXPECT_EQ(s.size(), 103u);
  EXPECT_EQ(s.view().substr(0, 4), "abcx");
  EXPECT_EQ(std::strlen(s.c_str()), 103u);
  secret_buffer copy = s;
  s.truncate(2);
  EXPECT_EQ(s.view(), "ab");
  EXPECT_STREQ(s.c_str(), "ab");
  // The copy was made before the truncation and must not share its bytes with `s`.
  EXPECT_EQ(copy.size(), 103u);
  secret_buffer moved = std::move(copy);
  EXPECT_EQ(moved.size(), 103u);
  // The class promises more than the language asks of a moved-from object: it is empty afterwards.
  EXPECT_TRUE(copy.empty());
  secret_buffer empty;
  EXPECT_STREQ(empty.c_str(), "");
}

}  // namespace
}  // namespace zub
