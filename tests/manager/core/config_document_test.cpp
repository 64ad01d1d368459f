// The manager's open configuration: every edit runs through the command layer, so czub reads
// what the manager writes and the manager reads what czub writes. The tree is built from it.

#include "manager/core/config_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/config_lock.h"
#include "manager/core/config_tree.h"
#include "manager/core/session_xfer.h"
#include "tests/support/pki.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"

namespace zub {
namespace {

const std::string password = "manager-pw";
constexpr auto saved = config_document::save_outcome::saved;
constexpr auto changed_on_disk = config_document::save_outcome::changed_on_disk;
constexpr auto failed = config_document::save_outcome::failed;

std::string czub_out(const std::string& conf, std::vector<std::string> args,
                     const std::string& pw = password) {
  std::vector<std::string> all = {"-f", conf, "-z", pw};
  all.insert(all.end(), args.begin(), args.end());
  const test::child_result r = test::czub(all);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// Sessions as a downend reports them.
class fake_services : public downend {
 public:
  int is_running(const std::string& s) const override { return s == "run"; }
  int is_installed(const std::string& s) const override { return s == "inst" || s == "run"; }
};

class config_document_test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::make_ca(dir_.path(), "ca", "/CN=Doc CA"));
  }
  test::temp_dir dir_{"zub-mgr-doc"};
  std::string conf_ = dir_ / "doc.zub";
};

TEST_F(config_document_test, edits_reach_the_file_as_czub_reads_it) {
  config_document doc;
  ASSERT_TRUE(doc.create(password));
  EXPECT_TRUE(doc.is_open());
  EXPECT_EQ(doc.path(), "");
  ASSERT_TRUE(doc.insert_certificate(object_type::root, "ca", dir_ / "ca.pem"))
      << doc.take_error_text();
  TnewsessionXfer x = session_xfer_from(nullptr, {}, {}, doc.names("roots"));
  x.name = "web";
  x.port = "8443";
  x.server = "host";
  x.serverport = "80";
  x.ssl3 = true;
  ASSERT_TRUE(doc.store_session(stored_session(x).record())) << doc.take_error_text();
  ASSERT_TRUE(doc.put_partner("web", {"/CN=a*", "", "10.0.0.1", ""}));
  EXPECT_TRUE(doc.modified());
  ASSERT_TRUE(doc.save_as(conf_)) << doc.take_error_text();
  EXPECT_FALSE(doc.modified());
  EXPECT_EQ(doc.path(), conf_);

  EXPECT_EQ(czub_out(conf_, {"-listall"}),
            "Keys:\n-----\n\nUser Certificates:\n------------------\n\n"
            "Root Certificates:\n------------------\nca\n\nSessions:\n---------\nweb\n\n");
  EXPECT_EQ(czub_out(conf_, {"-partner", "-list", "-N", "web"}), "/CN=a*, , 10.0.0.1\n");
  const std::string view = czub_out(conf_, {"-session", "-view", "-N", "web"});
  EXPECT_NE(view.find("SSL version:          TLS 1.2 or later\n"), std::string::npos) << view;

  // The tree shows what the file holds.
  const fake_services services;
  auto tree = build_config_tree(doc, services);
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->children.size(), 4u);
  EXPECT_EQ(tree->children[0].children[0].children[0].text, "/CN=a*;  ;  10.0.0.1");
  EXPECT_EQ(tree->children[0].children[0].children[0].entry, "/CN=a*\t\t10.0.0.1");
  EXPECT_EQ(tree->children[3].children[0].text, "ca");
}

TEST_F(config_document_test, a_file_made_by_czub_opens_and_a_wrong_password_says_why) {
  czub_out(conf_, {"-root", "-insert", "-N", "ca", "-I", dir_ / "ca.pem"});
  czub_out(conf_, {"-session", "-insert", "-N", "run", "-L", "1", "-H", "h", "-P", "2", "-A",
                   "k", "-B", "c", "-X", "ca"});
  czub_out(conf_, {"-session", "-insert", "-N", "inst", "-L", "1", "-H", "h", "-P", "2", "-A",
                   "k", "-B", "c", "-X", "ca"});
  czub_out(conf_, {"-session", "-insert", "-N", "plain", "-L", "1", "-H", "h", "-P", "2", "-A",
                   "k", "-B", "c", "-X", "ca"});

  config_document doc;
  EXPECT_FALSE(doc.open(conf_, "wrong"));
  EXPECT_FALSE(doc.is_open());
  EXPECT_NE(doc.take_error_text().find("Unable to read secure config file " + conf_),
            std::string::npos);
  EXPECT_EQ(doc.take_error_text(), "");  // taken: the next failure starts afresh

  ASSERT_TRUE(doc.open(conf_, password)) << doc.take_error_text();
  EXPECT_FALSE(doc.modified());
  EXPECT_EQ(doc.sessions(), (std::vector<std::string>{"run", "inst", "plain"}));

  const fake_services services;
  auto tree = build_config_tree(doc, services);
  ASSERT_TRUE(tree);
  const tree_node& sessions = tree->children[0];
  ASSERT_EQ(sessions.children.size(), 3u);
  EXPECT_EQ(sessions.children[0].kind, KIND_RUNNING);
  EXPECT_EQ(sessions.children[0].image, IMAGE_RUNNING);
  EXPECT_EQ(sessions.children[1].kind, KIND_INSTALLED);
  EXPECT_EQ(sessions.children[1].image, IMAGE_INSTALLED);
  EXPECT_EQ(sessions.children[2].kind, KIND_SESSION);
  EXPECT_EQ(sessions.children[2].image, IMAGE_SESSION);

  doc.close();
  EXPECT_FALSE(build_config_tree(doc, services).has_value());
  EXPECT_EQ(doc.path(), "");
}

TEST_F(config_document_test, failures_keep_the_open_state_and_name_the_cause) {
  config_document doc;
  ASSERT_TRUE(doc.open(conf_, password));  // no file yet: an empty configuration
  ASSERT_TRUE(doc.put_partner("s", {"/CN=x", "", "", ""}));
  // A save into a directory that does not exist fails with the reason; the configuration
  // stays open and changed, the file is not created.
  EXPECT_FALSE(doc.save_as(dir_ / "missing/dir.zub"));
  EXPECT_TRUE(doc.is_open());
  EXPECT_TRUE(doc.modified());
  EXPECT_EQ(doc.path(), conf_);
  // Said of the file that cannot be written, not of its lock file.
  const std::string why = doc.take_error_text();
  EXPECT_EQ(why.rfind("unable to write configuration file " + dir_ / "missing/dir.zub" +
                          ": No such file or directory\n",
                      0),
            0u)
      << why;
  EXPECT_EQ(why.find("lock"), std::string::npos) << why;
  // A file where the folder should be.
  test::write_file(dir_ / "plain", "x");
  EXPECT_FALSE(doc.save_as(dir_ / "plain/x.zub"));
  EXPECT_EQ(doc.take_error_text().rfind("unable to write configuration file " + dir_ /
                                            "plain/x.zub" + ": Not a directory\n",
                                        0),
            0u);
  ASSERT_EQ(doc.save(true), saved);

  EXPECT_FALSE(doc.insert_certificate(object_type::cert, "c", dir_ / "nothing.pem"));
  EXPECT_NE(doc.take_error_text().find("unable to open input file"), std::string::npos);
  std::string report;
  EXPECT_FALSE(doc.view(object_type::session, "none", report));
  EXPECT_EQ(report, "");
  EXPECT_FALSE(doc.remove(object_type::key, "none"));
  EXPECT_FALSE(doc.request("none", "/CN=x", dir_ / "x.req"));
  EXPECT_NE(doc.take_error_text().find("unable to generate certificate request"),
            std::string::npos);
}

TEST_F(config_document_test, password_change_and_key_generation_with_cancel) {
  config_document doc;
  ASSERT_TRUE(doc.open(conf_, password));
  int steps = 0;
  EXPECT_FALSE(doc.generate_key("k", 2048, [&](int, int) { return ++steps < 2; }));
  EXPECT_TRUE(doc.names("keys").empty());
  EXPECT_FALSE(doc.modified());  // a cancelled generation stored nothing
  ASSERT_TRUE(doc.generate_key("k", 2048, [](int, int) { return true; }));
  ASSERT_TRUE(doc.change_password("a new password"));
  ASSERT_EQ(doc.save(true), saved);
  ASSERT_TRUE(doc.request("k", "/CN=gw", dir_ / "gw.req"));
  EXPECT_NE(test::read_file(dir_ / "gw.req").find("BEGIN CERTIFICATE REQUEST"),
            std::string::npos);
  EXPECT_EQ(czub_out(conf_, {"-key", "-list"}, "a new password"), "k\n");
  EXPECT_FALSE(doc.change_password(std::string(256, 'x')));
}

// A session renamed in the window goes with its partners, exactly those: never a copy that
// trusts more (an empty list trusts every certificate of its root) nor one that takes over
// the partners of a session it replaces.
TEST_F(config_document_test, a_renamed_session_moves_with_exactly_its_partners) {
  czub_out(conf_, {"-session", "-insert", "-N", "tmp1", "-L", "1", "-H", "h", "-P", "2", "-A",
                   "k", "-B", "c", "-X", "ca"});
  czub_out(conf_, {"-partner", "-insert", "-N", "tmp1", "-J", "/CN=client*", "-b", "10.0.0.1"});
  czub_out(conf_, {"-partner", "-insert", "-N", "tmp1", "-J", "!/CN=client bad"});
  czub_out(conf_, {"-session", "-insert", "-N", "taken", "-L", "3", "-H", "h", "-P", "4", "-A",
                   "k", "-B", "c", "-X", "ca"});
  czub_out(conf_, {"-partner", "-insert", "-N", "taken", "-J", "/CN=someone else"});
  config_document doc;
  ASSERT_TRUE(doc.open(conf_, password));
  const std::vector<std::string> partners = doc.partners("tmp1");
  ASSERT_EQ(partners.size(), 2u);

  std::string old_name = "tmp1";
  for (const std::string name : {"tmp3", "taken"}) {
    TnewsessionXfer x = session_xfer_from(doc.session(old_name).get(), {"k"}, {"c"}, {"ca"});
    x.name = name;
    x.port = "8443";
    ASSERT_TRUE(doc.rename_session(old_name, stored_session(x).record())) << doc.take_error_text();
    EXPECT_EQ(doc.partners(name), partners) << name;
    EXPECT_FALSE(doc.session(old_name)) << old_name;
    EXPECT_EQ(std::string(doc.session(name)->port), "8443");
    old_name = name;
  }
  EXPECT_EQ(doc.sessions(), std::vector<std::string>{"taken"});
  ASSERT_EQ(doc.save(true), saved);
  EXPECT_EQ(czub_out(conf_, {"-partner", "-list", "-N", "taken"}),
            "/CN=client*, , 10.0.0.1\n!/CN=client bad\n");

  // A record the store refuses renames nothing: the old session stays as it was.
  TnewsessionXfer x = session_xfer_from(doc.session("taken").get(), {"k"}, {"c"}, {"ca"});
  x.name = "other";
  const stored_session kept(x);
  session_record refused = kept.record();
  refused.key = nullptr;
  EXPECT_FALSE(doc.rename_session("taken", refused));
  EXPECT_EQ(doc.sessions(), std::vector<std::string>{"taken"});
  EXPECT_EQ(doc.partners("taken"), partners);
}

// czub changes the file while the manager has it open: the manager's save writes nothing over
// that change until the user chose to overwrite it, or reads the file again.
TEST_F(config_document_test, a_change_by_czub_is_never_saved_over_unasked) {
  czub_out(conf_, {"-partner", "-insert", "-N", "s", "-J", "/CN=first"});
  config_document doc;
  ASSERT_TRUE(doc.open(conf_, password)) << doc.take_error_text();
  EXPECT_FALSE(doc.changed_on_disk());
  ASSERT_TRUE(doc.put_partner("s", {"/CN=manager", "", "", ""}));

  czub_out(conf_, {"-partner", "-insert", "-N", "s", "-J", "/CN=czub"});
  EXPECT_TRUE(doc.changed_on_disk());
  const std::string by_czub = test::read_file(conf_);
  EXPECT_EQ(doc.save(true), changed_on_disk);
  EXPECT_EQ(test::read_file(conf_), by_czub);
  EXPECT_TRUE(doc.modified());

  // Read again: czub's change is in, the manager's is gone, and the file is the one read.
  ASSERT_TRUE(doc.reload()) << doc.take_error_text();
  EXPECT_FALSE(doc.modified());
  EXPECT_FALSE(doc.changed_on_disk());
  EXPECT_EQ(doc.partners("s"), (std::vector<std::string>{"/CN=first", "/CN=czub"}));

  // Overwritten by choice: only over the version the user saw.
  ASSERT_TRUE(doc.put_partner("s", {"/CN=manager", "", "", ""}));
  czub_out(conf_, {"-partner", "-delete", "-N", "s", "-J", "/CN=first"});
  const disk_version seen = doc.version_on_disk();
  czub_out(conf_, {"-partner", "-delete", "-N", "s", "-J", "/CN=czub"});
  doc.overwrite_version(seen);
  EXPECT_EQ(doc.save(true), changed_on_disk);
  doc.overwrite_version(doc.version_on_disk());
  ASSERT_EQ(doc.save(true), saved) << doc.take_error_text();
  EXPECT_EQ(czub_out(conf_, {"-partner", "-list", "-N", "s"}), "/CN=first\n/CN=czub\n/CN=manager\n");

  // Its own save is no change on disk; the same bytes written again by another are none.
  EXPECT_FALSE(doc.changed_on_disk());
  const std::string same = test::read_file(conf_);
  test::write_file(conf_, same);
  EXPECT_FALSE(doc.changed_on_disk());
}

TEST_F(config_document_test, a_save_waits_for_czubs_lock_and_a_failed_reload_keeps_the_window) {
  czub_out(conf_, {"-partner", "-insert", "-N", "s", "-J", "/CN=first"});
  config_document doc;
  ASSERT_TRUE(doc.open(conf_, password));
  ASSERT_TRUE(doc.put_partner("s", {"/CN=mine", "", "", ""}));
  {  // czub holds the lock (the same lock, taken here as czub takes it): nothing is written.
    config_lock czub_lock;
    ASSERT_TRUE(czub_lock.acquire(conf_, std::chrono::seconds(0), nullptr));
    const std::string before = test::read_file(conf_);
    EXPECT_EQ(doc.save(true), failed);
    EXPECT_NE(doc.take_error_text().find("configuration file " + conf_ + " is in use"),
              std::string::npos);
    EXPECT_EQ(test::read_file(conf_), before);
  }
  // Replaced by a file under another password: it cannot be read again, and the document
  // keeps what it had.
  config_document other;
  ASSERT_TRUE(other.create("another password"));
  ASSERT_TRUE(other.save_as(conf_)) << other.take_error_text();
  EXPECT_FALSE(doc.reload());
  EXPECT_NE(doc.take_error_text().find("Unable to read secure config file"), std::string::npos);
  EXPECT_TRUE(doc.modified());
  EXPECT_EQ(doc.partners("s"), (std::vector<std::string>{"/CN=first", "/CN=mine"}));
  EXPECT_TRUE(doc.changed_on_disk());
}

}  // namespace
}  // namespace zub
