/*
 * Builds, once per build tree, the configuration the czub tests read, and gives them helpers for
 * running czub and comparing its output. A test's SetUp asks for the kept set; if the set on disk
 * is no longer current, it is filled again by a fixed sequence of openssl and czub commands, each
 * recorded with its result. Later steps read files that earlier ones wrote, so their order
 * matters. Tests then work on copies, which leaves the kept files as they were made.
 */
#include "czub_fixture.h"

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace zub::test {

// Uses EXPECT rather than ASSERT, so the output is returned even after a failure. Standard error
// must be empty, so a run that exits 0 but prints a warning fails here too.
std::string czub_ok(const std::vector<std::string>& args, const child_options& options) {
    child_result r = czub(args, options);
    std::vector<std::string> argv{"czub"};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(r.exit_code, 0) << describe(argv, r);
    EXPECT_EQ(r.err, "") << describe(argv, r);
    return r.out;
}

std::string usage_text() {
    std::string text = read_file(golden_dir + "/usage.txt");
    const std::string key = "{version}";
    const std::size_t at = text.find(key);
    // Only the first "{version}" is replaced, and a text without one is returned unchanged.
    if (at != std::string::npos) text.replace(at, key.size(), ZUB_VERSION);
    return text;
}

std::string openssl(const std::vector<std::string>& args) { return run_openssl(args).out; }

// Bytes such as "AB:CD:EF" become "<hex>", while a lone pair without a colon stays. A time like
// 12:30:45 is also taken for hexadecimal, which does no harm in a validity line, because the
// second pass replaces the rest of that line with "<date>".
std::string normalise_report(const std::string& text) {
    static const std::regex hex_run("[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2})+:?");
    static const std::regex dates("(Not (Before|After) *: ).*");
    std::string s = std::regex_replace(text, hex_run, "<hex>");
    return std::regex_replace(s, dates, "$1<date>");
}

// Only puts paths together and touches no file. The base names ca and gw must agree with those
// given to place_key and certificates_last_a_day below.
filled_config filled_config_in(const std::string& dir) {
    filled_config f;
    f.dir = dir;
    f.config = dir + "/filled.zub";
    f.ca_cert_pem = dir + "/ca.pem";
    f.ca_key = dir + "/ca.key";
    f.ca_cert_der = dir + "/ca.der";
    f.request = dir + "/gw-req.pem";
    f.user_cert = dir + "/gw.pem";
    return f;
}

bool fill_step::succeeded() const {
    // No expected text means standard error is ignored, whereas an empty expected text demands
    // silence.
    return result.exit_code == 0 && (!expected_err || result.err == *expected_err);
}

std::vector<fill_step> fill_configuration(const filled_config& f) {
    std::vector<fill_step> steps;
    auto run_openssl_step = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv{"openssl"};
        argv.insert(argv.end(), args.begin(), args.end());
        steps.push_back({argv, run_child(argv), std::nullopt});
    };
    // The default expected text is empty, not absent, so a czub step without a stated message must
    // print nothing to standard error.
    auto run_czub_step = [&](std::vector<std::string> args, const std::string& expected_err = "") {
        const std::vector<std::string> common{"-f", f.config, "-z", base_password};
        args.insert(args.begin(), common.begin(), common.end());
        std::vector<std::string> argv{"czub"};
        argv.insert(argv.end(), args.begin(), args.end());
        steps.push_back({argv, czub(args), expected_err});
    };

    // The CA's key is the build's kept test key; its log tells why it could not be placed.
    fill_step ca_key{{"place_key", f.dir, "ca"}, {}, std::nullopt};
    // Placing the key runs no command of its own here, so its outcome is put into the form of an
    // exit code to be reported like the other steps.
    ca_key.result.exit_code = place_key(f.dir, "ca") ? 0 : 1;
    if (ca_key.result.exit_code != 0) ca_key.result.err = read_file(f.dir + "/openssl.log");
    steps.push_back(ca_key);
    run_openssl_step({"req", "-x509", "-new", "-key", f.ca_key, "-out", f.ca_cert_pem, "-subj",
                      "/CN=Zub Test CA/O=Zub", "-days", "30", "-set_serial", "1"});
    // The same CA certificate in DER form, which the -root -insert step below reads.
    run_openssl_step({"x509", "-in", f.ca_cert_pem, "-outform", "DER", "-out", f.ca_cert_der});

    // Extra random input: a file, and an empty item that is passed on (and ignored).
    const std::string seed = f.dir + "/seed";
    write_file(seed, std::string(512, 'r'));
    // The trailing colon is what makes the empty item after the seed file.
    run_czub_step({"-key", "-gen", "-N", "gw", "-S", seed + ":"});
    run_czub_step({"-key", "-Req", "-N", "gw", "-O", f.request, "-D",
                   "/C=DE/O=Zub Test/CN=gateway/Email=gw@example.org"});
    run_openssl_step({"x509", "-req", "-in", f.request, "-CA", f.ca_cert_pem, "-CAkey", f.ca_key,
                      "-set_serial", "4097", "-days", "30", "-out", f.user_cert});
    run_czub_step({"-cert", "-insert", "-N", "gw", "-I", f.user_cert});
    run_czub_step({"-root", "-insert", "-N", "ca", "-I", f.ca_cert_der});
    // Key gw, certificate gw and root ca are all stored by now, so no warning about a missing
    // reference is expected. Moved above those inserts, this step would no longer match.
    run_czub_step({"-session", "-insert", "-N", "tunnel", "-L", "8443", "-H", "server.example",
                   "-P", "443", "-A", "gw", "-B", "gw", "-X", "ca", "-C", "HIGH:!aNULL", "-M",
                   "-e", "-u", "300", "-T", "30", "-j", "-Z", "1", "-G", "127.0.0.1", "-m", "-a",
                   "-E", "/bin/true", "-o", "http"});
    run_czub_step({"-partner", "-insert", "-N", "tunnel", "-J", "/CN=client"});
    run_czub_step({"-partner", "-insert", "-N", "tunnel", "-J", "/O=Zub/*", "-U", "mapped", "-b",
                   "10.0.0.0", "-q", "255.0.0.0"});
    run_czub_step({"-partner", "-insert", "-N", "tunnel", "-J", "!/CN=bad", "-b", "10.1.2.3"});
    // A session may name a root certificate that is not stored yet: it is kept, with a warning.
    run_czub_step({"-session", "-insert", "-N", "plain", "-L", "1080", "-H", "backend", "-P", "80",
                   "-A", "gw", "-B", "gw", "-X", "nosuchroot"},
                  "warning: root certificate nosuchroot does not exist; session plain cannot start "
                  "until it is inserted\n");
    return steps;
}

// Both conditions must hold; a missing note or certificate makes the set count as out of date.
bool filled_config_current(const std::string& dir) {
    // The CA's certificate and the user certificate, ca.pem and gw.pem.
    return program_unchanged(dir, czub_program) && certificates_last_a_day(dir, {"ca", "gw"});
}

namespace {

// Fills the kept set's folder; answers every step that went wrong ("" when none did).
std::string make_filled_config(const std::string& dir) {
    // Noted before the first step, so the note describes czub as it was when filling began.
    note_program(dir, czub_program);
    std::string failure;
    for (const fill_step& step : fill_configuration(filled_config_in(dir)))
        if (!step.succeeded())
            failure += describe(step.argv, step.result) +
                       (step.expected_err ? "\nexpected stderr:\n" + *step.expected_err : "") + "\n";
    return failure;
}

// Made by the first test of a build that wants it, then read by every test program's cases.
const kept_set& kept_filled_config() {
    // Set up on first use and then shared by the whole process, so a failure to make the set is
    // also remembered and reported by each later test without another attempt.
    static const kept_set kept =
        keep_set(kept_set_dir("czub-filled"), filled_config_current, make_filled_config);
    return kept;
}

}  // namespace

void czub_test::SetUp() {
    const kept_set& kept = kept_filled_config();
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test reads a set
    // that is not ready.
    ASSERT_TRUE(kept.ready()) << "the filled configuration in " << kept.dir
                              << " cannot be made:\n" << kept.failure;
}

const filled_config& czub_test::filled() {
    static const filled_config f = filled_config_in(kept_filled_config().dir);
    return f;
}

std::string czub_test::copy_of_filled_config(const std::string& name) {
    const std::string path = dir_ / name;
    // Copying again under the same name overwrites the earlier copy and so returns it to the
    // filled state.
    fs::copy_file(filled().config, path, fs::copy_options::overwrite_existing);
    return path;
}

}  // namespace zub::test
