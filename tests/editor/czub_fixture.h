#pragma once
// Shared ground for the tests that run czub: temporary directories, file helpers, the
// openssl command, and a configuration filled once per build tree and kept there (a key made
// by czub, its certificate signed by a test CA, the CA as root certificate, two sessions and
// partners).

#include "tests/support/child_process.h"
#include "tests/support/kept_fixture.h"
#include "tests/support/pki.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zub::test {

namespace fs = std::filesystem;

inline const std::string czub_program = program_path("czub");
inline const std::string golden_dir = ZUB_SOURCE_DIR "/tests/editor/golden";
inline const std::string base_password = "correct horse";

// The usage text as czub prints it: the golden text with the suite's version in place of
// "{version}".
std::string usage_text();

// The openssl command; fails the test when it does not succeed.
std::string openssl(const std::vector<std::string>& args);

// Replaces what differs between runs in a report: colon-separated hexadecimal (keys,
// signatures, key identifiers, fingerprints) and the validity dates.
std::string normalise_report(const std::string& text);

// The names and files of the filled configuration.
struct filled_config {
    std::string dir;          // holds everything below
    std::string config;       // the configuration file (password base_password)
    std::string ca_cert_pem;  // the test CA
    std::string ca_key;
    std::string ca_cert_der;
    std::string request;      // the request czub wrote for key "gw"
    std::string user_cert;    // that request signed by the CA
};

// The files of the filled configuration made in `dir`.
filled_config filled_config_in(const std::string& dir);

// One step of filling the configuration: the command, what it gave, and for czub's own steps
// the exact standard error it must give (openssl's steps need only succeed).
struct fill_step {
    std::vector<std::string> argv;
    child_result result;
    std::optional<std::string> expected_err;
    bool succeeded() const;
};

// Fills the empty folder of `f` with the configuration and its files. Every step is run even
// after one failed, so that a test shows all that went wrong; the steps come back in order.
std::vector<fill_step> fill_configuration(const filled_config& f);

// True when the kept set in `dir` was made with the czub of this build and its certificates
// stay valid a day longer: the tests compare czub's reports of the set with their own.
bool filled_config_current(const std::string& dir);

// Test suite on the kept filled configuration; each test copies what it changes into its own
// directory and never writes into the kept one.
class czub_test : public ::testing::Test {
protected:
    // Fails the test with the reason when the kept set cannot be had.
    void SetUp() override;
    static const filled_config& filled();

    // A fresh copy of the filled configuration in this test's own directory.
    std::string copy_of_filled_config(const std::string& name = "conf.zub");

    temp_dir dir_;
};

// Runs czub and expects success, returning its standard output.
std::string czub_ok(const std::vector<std::string>& args, const child_options& options = {});

}  // namespace zub::test
