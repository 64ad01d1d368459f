/*
 * Drives the `srv` back end through its public calls and checks the outcome from the service's
 * side as well. A session needs an entry (add) before install, start, stop or uninstall can work
 * on it, and those calls take the session name. read_as_service takes the full service name
 * instead and reads the registry and the private data afresh, so the checks do not rest on the
 * back end's own view. The fixture gives each test a new back end and a new memory BIO for
 * install's messages.
 */
#include "svcctl/svcctl.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <sys/stat.h>

#include <memory>

#include "platform/lsa.h"
#include "platform/registry.h"
#include "tests/platform/temp_root.h"
#include "tests/support/memory_bio.h"
#include "tests/svcctl/service_view.h"

namespace zub {
namespace {

// The program that install registers; the tests expect this same path as the service's image path
// and as its event message file.
const std::string kTestService = std::string(ZUB_TEST_DIR) + "/zubtestsvc";

struct bio_free {
  void operator()(BIO* b) const { BIO_free(b); }
};

using test::bio_text;
using testing::read_as_service;
using testing::service_side_view;

class ServiceBackEnd : public testing::temp_root_test {
 protected:
  void SetUp() override {
    temp_root_test::SetUp();
    messages_.reset(BIO_new(BIO_s_mem()));
    back_end_ = std::make_unique<srv>();
    back_end_->set_wait(200, 100);
  }
  // Stops what still runs, so that a test that failed half-way leaves no service process behind,
  // and destroys the back end before the base class's TearDown.
  void TearDown() override {
    for (const auto& e : back_end_->entries()) {
      if (e.state == srv_entry::running) back_end_->stop(e.name);
    }
    back_end_.reset();
    temp_root_test::TearDown();
  }
  int install(const char* session, const char* password, int automatic = 0,
              const std::string& program = kTestService) {
    return back_end_->install(messages_.get(), session, program.c_str(), "/etc/zub/site.zub",
                              password, automatic);
  }
  // Works only after install, because RegOpenKeyEx opens an existing key and creates none. A
  // failed ASSERT leaves this helper alone; the calling test goes on.
  void set_parameter(const std::string& service, const char* name, const std::string& value) {
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, service_parameters_key(service).c_str(),
                           KEY_ALL_ACCESS, &k),
              ERROR_SUCCESS);
    reg_set_string(k, name, value);
    RegCloseKey(k);
  }

  std::unique_ptr<BIO, bio_free> messages_;
  std::unique_ptr<srv> back_end_;
};

TEST(ServiceNames, PrefixAndParametersKey) {
  EXPECT_EQ(service_name_for_session("ftp1"), "ZUB Server - ftp1");
  // "ZUB Server" is 10 characters and " - " adds 3, so in "ZUB Server - ftp1" the session name
  // begins at offset 13.
  EXPECT_EQ(kServiceNamePrefixLength, 13u);
  EXPECT_EQ(service_parameters_key("ZUB Server - ftp1"),
            "SYSTEM\\CurrentControlSet\\Services\\ZUB Server - ftp1\\Parameters");
}

// The two cases differ in password and start type, so that both the stored and the absent password
// are read back.
TEST_F(ServiceBackEnd, WhatInstallWritesIsWhatTheServiceReads) {
  struct {
    const char* session;
    const char* password;
    int automatic;
  } cases[] = {
      {"ftp1", "the configuration password", 1},
      {"web", "", 0},
  };
  for (const auto& c : cases) back_end_->add(c.session);
  for (const auto& c : cases) {
    ASSERT_EQ(install(c.session, c.password, c.automatic), 1)
        << bio_text(messages_.get()) << back_end_->error_text();
    EXPECT_EQ(back_end_->state(c.session), srv_entry::installed);
    std::string service = service_name_for_session(c.session);
    service_side_view v = read_as_service(service);
    EXPECT_TRUE(v.service_key);
    EXPECT_EQ(v.image_path, kTestService);
    EXPECT_EQ(v.display_name, service);
    EXPECT_EQ(v.start, c.automatic ? SERVICE_AUTO_START : SERVICE_DEMAND_START);
    EXPECT_EQ(v.type, SERVICE_WIN32_OWN_PROCESS);
    EXPECT_EQ(v.parameters_open, ERROR_SUCCESS);
    EXPECT_EQ(v.configuration, "/etc/zub/site.zub");
    EXPECT_EQ(v.legacy_password, ERROR_FILE_NOT_FOUND);  // never in the registry
    if (*c.password != '\0') {
      EXPECT_EQ(v.private_data, ERROR_SUCCESS);
      // private_data starts at 0, the same value as ERROR_SUCCESS, so it is this comparison that
      // shows the password was really read.
      EXPECT_EQ(v.password, c.password);
    } else {
      // An empty password leaves no private data at all, rather than an empty secret.
      EXPECT_EQ(v.private_data, ERROR_FILE_NOT_FOUND);
    }
    EXPECT_EQ(v.event_message_file, kTestService);
    EXPECT_EQ(v.types_supported, 7u);

    // The view closed its own handles, so the key is opened again to find the directory behind it.
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, service_parameters_key(service).c_str(), KEY_READ,
                           &k),
              ERROR_SUCCESS);
    struct stat st {};
    ASSERT_EQ(::stat(reg_key_directory(k).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);  // administrators only
    EXPECT_EQ(st.st_uid, ::geteuid());
    RegCloseKey(k);
  }
  // Both installs wrote to this one BIO: success says nothing.
  EXPECT_EQ(bio_text(messages_.get()), "");
  // No file under the root holds the stored password.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(testing::read_file(entry.path()).find("the configuration password"),
              std::string::npos)
        << entry.path();
  }
}

TEST_F(ServiceBackEnd, ReinstallWithoutPasswordRemovesTheStoredOneAndTheLegacyValue) {
  back_end_->add("s");
  ASSERT_EQ(install("s", "first"), 1);
  std::string service = service_name_for_session("s");
  set_parameter(service, "Password", "left by an earlier installation");
  ASSERT_EQ(back_end_->uninstall("s"), 1);
  EXPECT_EQ(read_as_service(service).private_data, ERROR_FILE_NOT_FOUND);

  // Private data left behind by an older installation of the same name goes as well.
  LSA_HANDLE policy = nullptr;
  // The service is gone by now, so this secret stands alone, as an orphan would. The length 3
  // counts "old" without its terminating NUL.
  ASSERT_EQ(LsaOpenPolicy(nullptr, POLICY_CREATE_SECRET, &policy), ERROR_SUCCESS);
  ASSERT_EQ(LsaStorePrivateData(policy, service.c_str(), "old", 3), ERROR_SUCCESS);
  LsaClose(policy);
  ASSERT_EQ(install("s", ""), 1);
  service_side_view v = read_as_service(service);
  EXPECT_EQ(v.private_data, ERROR_FILE_NOT_FOUND);
  // The view starts this field at -1 and changes it only once the parameters key is open, so this
  // result means the key is there and the value is not.
  EXPECT_EQ(v.legacy_password, ERROR_FILE_NOT_FOUND);
}

TEST_F(ServiceBackEnd, InstallOfAnExistingServiceFailsWithoutMessages) {
  back_end_->add("dup");
  ASSERT_EQ(install("dup", "pw"), 1);
  // The refusal is told by the 0 and last_error alone, and it must leave the first installation as
  // it was: the password read below is still "pw", not "other".
  EXPECT_EQ(install("dup", "other"), 0);
  EXPECT_EQ(bio_text(messages_.get()), "");
  EXPECT_EQ(back_end_->last_error(), ERROR_SERVICE_EXISTS);
  EXPECT_EQ(read_as_service(service_name_for_session("dup")).password, "pw");
}

TEST_F(ServiceBackEnd, FailedParametersStepRemovesTheNewService) {
  back_end_->add("s");
  // The private-data store cannot be made: a file stands where its directory belongs.
  std::ofstream(path("secrets")) << "in the way";
  // The password is not empty, so that install has something to store and meets the blocked
  // directory.
  EXPECT_EQ(install("s", "a secret password"), 0);
  std::string text = bio_text(messages_.get());
  // Why the store failed, named in its own words; never the password.
  EXPECT_EQ(text, "Unable to store the configuration password for ZUB Server - s: the system "
                  "cannot find the path specified\n");
  EXPECT_EQ(text.find("a secret password"), std::string::npos);
  // The entry outlives the failed install; only the service is taken back, so no half-made service
  // key remains.
  EXPECT_EQ(back_end_->state("s"), srv_entry::not_installed);
  EXPECT_FALSE(read_as_service(service_name_for_session("s")).service_key);
}

TEST_F(ServiceBackEnd, SessionsWithoutEntryAndRemoteComputers) {
  EXPECT_EQ(back_end_->state("none"), 0);
  EXPECT_EQ(back_end_->start("none"), 0);
  EXPECT_EQ(back_end_->stop("none"), 0);
  EXPECT_EQ(back_end_->uninstall("none"), 0);
  EXPECT_EQ(install("none", ""), 0);
  EXPECT_FALSE(read_as_service(service_name_for_session("none")).service_key);

  back_end_->add("s");
  ASSERT_EQ(install("s", ""), 1);
  back_end_->refresh();
  EXPECT_EQ(back_end_->state("s"), srv_entry::installed);
  // The switch answers 0 but still takes effect: until the computer is set back, the list is
  // headed by "faraway", "s" has state 0 although it is installed here, and install fails.
  EXPECT_EQ(back_end_->set_computer("faraway"), 0);
  EXPECT_EQ(back_end_->state("s"), 0);
  EXPECT_NE(back_end_->error_text().find("faraway"), std::string::npos);
  EXPECT_EQ(back_end_->running_list(), std::vector<std::string>{"faraway"});
  EXPECT_EQ(install("s", ""), 0);
  // "." is this computer; the state of "s" comes back without another add.
  EXPECT_EQ(back_end_->set_computer("."), 1);
  EXPECT_EQ(back_end_->state("s"), srv_entry::installed);
}

TEST_F(ServiceBackEnd, StartStopUninstallWithTheServiceReadingItsParameters) {
  // "c" is never installed, so the running list below must leave it out.
  for (const char* s : {"a", "b", "c"}) back_end_->add(s);
  ASSERT_EQ(install("a", "pw-a"), 1);
  ASSERT_EQ(install("b", ""), 1);
  std::string a = service_name_for_session("a"), b = service_name_for_session("b");
  // Set before start, so that the service finds them when it reads its parameters; Output names
  // the file in which the test looks for what it found.
  set_parameter(a, "Mode", "params");
  set_parameter(a, "Output", path("out-a"));
  set_parameter(b, "Mode", "params");
  set_parameter(b, "Output", path("out-b"));
  set_parameter(b, "Password", "legacy-b");  // what an earlier installation left

  ASSERT_EQ(back_end_->start("a"), 1) << back_end_->error_text();
  ASSERT_EQ(back_end_->start("b"), 1) << back_end_->error_text();
  EXPECT_EQ(back_end_->state("a"), srv_entry::running);
  // The computer comes first in the list, then the running sessions.
  EXPECT_EQ(back_end_->running_list(), (std::vector<std::string>{".", "a", "b"}));
  EXPECT_EQ(back_end_->start("a"), 0);  // already running
  EXPECT_EQ(back_end_->state("a"), srv_entry::running);

  // The services found their parameters: the private data, else the legacy value.
  EXPECT_TRUE(testing::wait_until([&] {
    return testing::read_file(path("out-a")).find("private pw-a\n") != std::string::npos;
  })) << testing::read_file(path("out-a"));
  // Looked for once, without a wait: the configuration line has to be in the file by the time the
  // private line is.
  EXPECT_NE(testing::read_file(path("out-a")).find("configuration /etc/zub/site.zub\n"),
            std::string::npos);
  // "b" was installed without a password, so it has no private data and falls back to the legacy
  // value.
  EXPECT_TRUE(testing::wait_until([&] {
    return testing::read_file(path("out-b")).find("legacy legacy-b\n") != std::string::npos;
  })) << testing::read_file(path("out-b"));

  back_end_->refresh();
  EXPECT_EQ(back_end_->state("b"), srv_entry::running);
  EXPECT_EQ(back_end_->stop("b"), 1);
  EXPECT_EQ(back_end_->state("b"), srv_entry::installed);
  EXPECT_EQ(back_end_->stop("b"), 1);  // already stopped: at the first poll

  // Uninstalling a running service stops it first; one that is stopped is removed directly.
  EXPECT_EQ(back_end_->uninstall("a"), 1);
  EXPECT_EQ(back_end_->uninstall("b"), 1);
  EXPECT_EQ(back_end_->state("a"), srv_entry::not_installed);
  EXPECT_FALSE(read_as_service(a).service_key);
  EXPECT_EQ(read_as_service(a).private_data, ERROR_FILE_NOT_FOUND);
  // Also read without a wait: the service must have written its last line before uninstall
  // returned.
  EXPECT_NE(testing::read_file(path("out-a")).find("stopped\n"), std::string::npos);
  back_end_->refresh();
  EXPECT_EQ(back_end_->running_list(), std::vector<std::string>{"."});
}

TEST_F(ServiceBackEnd, StartThatNeverRunsAnswersZeroAndKeepsTheState) {
  back_end_->add("broken");
  // Install does not look for the program, so a path that does not exist is accepted here and
  // fails only at start, which reports ERROR_FILE_NOT_FOUND and leaves the service installed.
  ASSERT_EQ(install("broken", "", 0, "/nonexistent/zubss"), 1);
  EXPECT_EQ(back_end_->start("broken"), 0);
  EXPECT_EQ(back_end_->state("broken"), srv_entry::installed);
  EXPECT_EQ(back_end_->last_error(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace zub
