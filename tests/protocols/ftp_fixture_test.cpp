// The FTP tests' shared set of keys and certificates is kept in the build tree between runs;
// a kept set counts only while it is complete and its certificates stay valid a day longer.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/protocols/ftp_world.h"

namespace zub::test {
namespace {

class kept_ftp_templates : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(make_ca(dir_.path(), "ca", "/O=Zub Test/CN=kept CA"));
    for (const char* name : ftp_template_certificates) {
      if (std::string(name) == "ca") continue;
      ASSERT_TRUE(make_leaf(dir_.path(), "ca", name, std::string("/O=Zub Test/CN=") + name));
    }
    write_file(dir_ / "ready", "");
  }

  temp_dir dir_{"zub-ftp-kept"};
};

TEST_F(kept_ftp_templates, ACompleteSetWithValidCertificatesIsKept) {
  EXPECT_TRUE(ftp_templates_current(dir_.path()));
}

TEST_F(kept_ftp_templates, ASetWithoutItsReadyMarkIsMadeAgain) {
  std::filesystem::remove(dir_ / "ready");
  EXPECT_FALSE(ftp_templates_current(dir_.path()));
}

TEST_F(kept_ftp_templates, ASetWhoseCertificateRunsOutWithinADayIsMadeAgain) {
  ASSERT_TRUE(make_short_lived_leaf(dir_.path(), "ca", "legit", "/O=Zub Test/CN=legit", 3600));
  EXPECT_FALSE(ftp_templates_current(dir_.path()));
}

TEST_F(kept_ftp_templates, ASetWithACertificateMissingIsMadeAgain) {
  std::filesystem::remove(dir_ / "intruder.pem");
  EXPECT_FALSE(ftp_templates_current(dir_.path()));
}

}  // namespace
}  // namespace zub::test
