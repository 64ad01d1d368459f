// An administrator (root) who edits a user's configuration leaves it the user's: the saved
// file keeps its owner, group and mode, the lock file made beside it is the owner's too, and
// the user can go on working with both.

#include "czub_fixture.h"
#include "editor/config_lock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace zub::test {
namespace {

// The unprivileged user the tests drop to (child_options::as_nobody).
constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

struct stat stat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

TEST_F(czub_test, root_saving_a_users_configuration_keeps_it_the_users) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can edit another user's file";
    // The user's own directory and configuration, readable by the user's group as well.
    const std::string home = dir_ / "home";
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(::chown(home.c_str(), nobody, nogroup), 0);
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0711), 0);
    const std::string conf = home + "/conf.zub";
    fs::copy_file(filled().config, conf);
    ASSERT_EQ(::chown(conf.c_str(), nobody, nogroup), 0);
    ASSERT_EQ(::chmod(conf.c_str(), 0640), 0);

    czub_ok({"-f", conf, "-z", base_password, "-partner", "-insert", "-N", "tunnel", "-J",
             "/O=By root/*"});
    const struct stat saved = stat_of(conf);
    EXPECT_EQ(saved.st_uid, nobody);
    EXPECT_EQ(saved.st_gid, nogroup);
    EXPECT_EQ(saved.st_mode & 07777, 0640u);
    const struct stat lock = stat_of(config_lock_path(conf));
    EXPECT_EQ(lock.st_uid, nobody);
    EXPECT_EQ(lock.st_gid, nogroup);

    // The user changes the file after root, through the same lock file.
    child_options as_user;
    as_user.as_nobody = true;
    czub_ok({"-f", conf, "-z", base_password, "-partner", "-insert", "-N", "tunnel", "-J",
             "/O=By the user/*"},
            as_user);
    const std::string partners =
        czub_ok({"-f", conf, "-z", base_password, "-partner", "-list", "-N", "tunnel"}, as_user);
    EXPECT_NE(partners.find("/O=By root/*"), std::string::npos) << partners;
    EXPECT_NE(partners.find("/O=By the user/*"), std::string::npos) << partners;
    EXPECT_EQ(stat_of(conf).st_uid, nobody);
}

// A new file, and a save by its owner, stay private to the owner.
TEST_F(czub_test, a_new_configuration_is_private_to_its_maker) {
    const std::string conf = dir_ / "new.zub";
    czub_ok({"-f", conf, "-z", base_password, "-root", "-insert", "-N", "ca1", "-I",
             filled().ca_cert_pem});
    EXPECT_EQ(stat_of(conf).st_mode & 07777, 0600u);
    EXPECT_EQ(stat_of(conf).st_uid, geteuid());
    ASSERT_EQ(::chmod(conf.c_str(), 0640), 0);
    czub_ok({"-f", conf, "-z", base_password, "-root", "-insert", "-N", "ca2", "-I",
             filled().ca_cert_pem});
    EXPECT_EQ(stat_of(conf).st_mode & 07777, 0640u) << "the owner's own choice of mode is kept";
}

}  // namespace
}  // namespace zub::test
