// czub end to end: the filled configuration (key made by czub, request signed by an openssl
// CA, certificate and root inserted, sessions and partners) read back through every report,
// checked against golden text, openssl's own view of the certificates and the file's
// encryption, and a password change.

#include "czub_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zub::test {
namespace {

// Puts -f and -z in front of the command under test, so a test names only what it is about. args
// is taken by value, so the insert works on a copy: {"-listall"} comes back as -f config -z
// password -listall.
std::vector<std::string> with_password(const std::string& config, const std::string& password,
                                       std::vector<std::string> args) {
    args.insert(args.begin(), {"-f", config, "-z", password});
    return args;
}

// Callers compare the result byte for byte, so a golden file's last newline counts too.
std::string golden(const std::string& name) { return read_file(golden_dir + "/" + name); }

// The line of `text` that starts with `prefix`, or "".
std::string line_starting(const std::string& text, const std::string& prefix) {
    // A match counts only at the start of the text or right after a newline; one inside a line
    // sends the search on from the next character. An indented "  MD5 Fingerprint=" is therefore
    // passed over.
    std::size_t at = text.find(prefix);
    while (at != std::string::npos && at != 0 && text[at - 1] != '\n') at = text.find(prefix, at + 1);
    if (at == std::string::npos) return "";
    // On a last line without a newline find gives npos, and substr then clips the length to the
    // end of the text.
    return text.substr(at, text.find('\n', at) - at);
}

// The configuration text inside the digest framing: a handshake of two MD5 digests, then
// blocks of a 4-byte little-endian length, the data and the block's MD5 digest.
bool unframe(const std::string& framed, std::string& text) {
    constexpr std::size_t digest = 16;
    // Digests are stepped over, not compared: true says only that the lengths fit the data. Input
    // of exactly 32 bytes passes and adds no text.
    std::size_t at = 2 * digest;
    if (framed.size() < at) return false;
    while (at < framed.size()) {
        // at never moves beyond the end, so this subtraction cannot wrap below zero.
        if (framed.size() - at < 4) return false;
        std::uint32_t len = 0;
        // Goes from the highest byte down: the bytes 10 0E 00 00 give 0x0E10, which is 3600.
        // Without the cast a byte of 0x80 or more would be negative where char is signed and would
        // spoil the upper bits.
        for (int i = 3; i >= 0; --i) len = (len << 8) | static_cast<unsigned char>(framed[at + i]);
        at += 4;
        // A block holds 1 to 4096 bytes and must fit together with its digest: with 100 bytes
        // left, a length of 84 passes and 85 does not.
        if (len == 0 || len > 4096 || framed.size() - at < len + digest) return false;
        // The text is appended to and never cleared, so after a false result it may hold the
        // blocks that came before the bad one.
        text.append(framed, at, len);
        at += len + digest;
    }
    return true;
}

TEST_F(czub_test, reports_of_the_filled_configuration_match_the_golden_text) {
    const std::string conf = copy_of_filled_config();
    const std::string before = read_file(conf);
    auto run = [&](std::vector<std::string> args) { return czub_ok(with_password(conf, base_password, args)); };

    EXPECT_EQ(run({"-listall"}), golden("listall.txt"));
    EXPECT_EQ(run({"-session", "-view", "-N", "tunnel"}), golden("view-session-tunnel.txt"));
    EXPECT_EQ(run({"-session", "-view", "-N", "plain"}), golden("view-session-plain.txt"));
    // This report and the next are compared in the form normalise_report gives them, so their
    // golden files must hold that form and not czub's raw output.
    EXPECT_EQ(normalise_report(run({"-viewall"})), golden("viewall.txt"));
    EXPECT_EQ(normalise_report(run({"-cert", "-view", "-N", "gw"})), golden("view-cert-gw.txt"));

    const struct {
        std::vector<std::string> args;
        std::string out;
    } lists[] = {
        {{"-key", "-list"}, "gw\n"},
        {{"-cert", "-list"}, "gw\n"},
        {{"-root", "-list"}, "ca\n"},
        {{"-session", "-list"}, "tunnel\nplain\n"},
        {{"-partner", "-list", "-N", "tunnel"},
         "/CN=client\n/O=Zub/*, mapped, 10.0.0.0, 255.0.0.0\n!/CN=bad, , 10.1.2.3\n"},
        {{"-partner", "-list", "-N", "plain"}, ""},
    };
    for (const auto& l : lists) EXPECT_EQ(run(l.args), l.out) << l.args[0] << " " << l.args[1];

    // Lists and views never write the file.
    EXPECT_EQ(read_file(conf), before);
}

TEST_F(czub_test, fingerprints_equal_those_of_openssl) {
    const std::string conf = copy_of_filled_config();
    const struct {
        const char* object;
        const char* name;
        std::string pem;
    } certs[] = {{"-cert", "gw", filled().user_cert}, {"-root", "ca", filled().ca_cert_pem}};
    for (const auto& c : certs) {
        const std::string view = czub_ok(with_password(conf, base_password, {c.object, "-view", "-N", c.name}));
        // The first of each pair is the option for openssl, the second the label that czub's
        // report uses.
        const std::pair<const char*, const char*> digests[] = {{"-md5", "MD5 Fingerprint="},
                                                               {"-sha1", "SHA1 Fingerprint="}};
        for (const auto& [option, label] : digests) {
            // openssl prints "<digest> Fingerprint=" followed by the same colon-joined digits.
            std::string expected = openssl({"x509", "-in", c.pem, "-noout", "-fingerprint", option});
            // Stops the test here, because npos + 1 is 0 and the next step would quietly take the
            // whole output as the fingerprint.
            ASSERT_NE(expected.find('='), std::string::npos) << expected;
            // Only the digits are taken from openssl, since its releases differ in how they write
            // the digest's name: "sha1 Fingerprint=AB:CD" becomes "SHA1 Fingerprint=AB:CD".
            expected = label + expected.substr(expected.find('=') + 1);
            expected.pop_back();  // the newline
            EXPECT_EQ(line_starting(view, label), expected) << c.name << " " << option;
        }
    }
}

TEST_F(czub_test, request_is_signed_by_the_stored_key_with_the_subject_given) {
    const std::string req = read_file(filled().request);
    // rfind with position 0 can match only at the very start, so the readable heading has to be
    // the first thing in the file.
    EXPECT_EQ(req.rfind("Certificate Request:\n", 0), 0u) << req;
    EXPECT_NE(req.find("-----BEGIN CERTIFICATE REQUEST-----"), std::string::npos);

    // This checks the signature against the public key inside the request itself. It does not show
    // which key that is; the modulus comparison at the end ties it to the certificate.
    child_result verify = run_child({"openssl", "req", "-in", filled().request, "-noout", "-verify"});
    EXPECT_EQ(verify.exit_code, 0) << verify.err;
    const std::string text = openssl({"req", "-in", filled().request, "-noout", "-text"});
    EXPECT_NE(text.find("Signature Algorithm: sha256WithRSAEncryption"), std::string::npos) << text;
    EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos) << text;
    // The compat option selects the slash form, the same form in which czub takes a subject with
    // -D.
    EXPECT_EQ(openssl({"req", "-in", filled().request, "-noout", "-subject", "-nameopt", "compat"}),
              "subject=/C=DE/O=Zub Test/CN=gateway/emailAddress=gw@example.org\n");

    // The certificate the CA made from it belongs to the stored key: the session that uses
    // both checks as "ok" (golden text above); its modulus is the request's.
    EXPECT_EQ(openssl({"req", "-in", filled().request, "-noout", "-modulus"}),
              openssl({"x509", "-in", filled().user_cert, "-noout", "-modulus"}));
}

TEST_F(czub_test, file_decrypts_with_openssl_enc_and_holds_the_configuration_text) {
    const std::string plain_file = dir_ / "plain.bin";
    // The options repeat how the file is encrypted. Without -nosalt openssl would expect a salt
    // header, and without -md md5 newer releases would derive the key with another digest.
    openssl({"enc", "-d", "-des3", "-md", "md5", "-nosalt", "-pass", "pass:" + base_password, "-in",
             filled().config, "-out", plain_file});
    std::string text;
    ASSERT_TRUE(unframe(read_file(plain_file), text));
    // Only fragments are looked for, so further entries or another order of sections do not break
    // the test.
    for (const char* expected : {"[ keys ]\n", "[ certs ]\n", "[ roots ]\n", "[ tunnel ]\n",
                                 "[ plain ]\n", "sessions=tunnel,plain\n", "port=8443\n",
                                 "server=server.example\n", "cipherlist=HIGH:!aNULL\n"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    // The partner entry's name is the pattern in hexadecimal; its value keeps the TABs.
    EXPECT_NE(text.find("partner2F434E3D636C69656E74=/CN=client\n"), std::string::npos) << text;
    // The literal holds a backslash and a t, twice: the file stores each TAB as an escape. The two
    // enclose the empty field that the partner list shows as ", , ".
    EXPECT_NE(text.find("=!/CN=bad\\t\\t10.1.2.3\n"), std::string::npos) << text;
}

TEST_F(czub_test, password_change_rewrites_the_file_and_every_key_under_the_new_password) {
    const std::string conf = copy_of_filled_config();
    const std::string new_password = "a new one";
    child_options input;
    // The new password and its repetition; the old one comes from -z and is not asked for.
    input.input = new_password + "\n" + new_password + "\n";
    child_result change = czub({"-f", conf, "-z", base_password, "-y"}, input);
    EXPECT_EQ(change.exit_code, 0) << change.err;
    // The prompts must not end up in standard output.
    EXPECT_EQ(change.out, "");

    child_result old = czub(with_password(conf, base_password, {"-listall"}));
    EXPECT_NE(old.exit_code, 0);
    EXPECT_NE(old.err.find("Unable to read secure config file " + conf + ": wrong password or damaged file\n"), std::string::npos) << old.err;

    EXPECT_EQ(czub_ok(with_password(conf, new_password, {"-listall"})), golden("listall.txt"));
    // The session check decrypts the key with the file's password: still "ok".
    EXPECT_EQ(czub_ok(with_password(conf, new_password, {"-session", "-view", "-N", "tunnel"})),
              golden("view-session-tunnel.txt"));
    const std::string req = dir_ / "again.pem";
    // Signing needs the private key, so a request that carries the certificate's modulus shows
    // that the key survived the change and opens under the new password.
    czub_ok(with_password(conf, new_password, {"-key", "-Req", "-N", "gw", "-O", req, "-D", "/CN=again"}));
    EXPECT_EQ(openssl({"req", "-in", req, "-noout", "-modulus"}),
              openssl({"x509", "-in", filled().user_cert, "-noout", "-modulus"}));

    const std::string plain_file = dir_ / "plain.bin";
    openssl({"enc", "-d", "-des3", "-md", "md5", "-nosalt", "-pass", "pass:" + new_password, "-in",
             conf, "-out", plain_file});
    std::string text;
    EXPECT_TRUE(unframe(read_file(plain_file), text));
    EXPECT_NE(text.find("[ keys ]\n"), std::string::npos);
}

TEST_F(czub_test, password_prompts_read_the_password_when_none_is_given) {
    const std::string conf = copy_of_filled_config();
    child_options input;
    input.input = base_password + "\n";
    // Without -z the password is read from standard input. The prompt goes to standard error, so
    // the list in standard output stays free of it.
    child_result r = czub({"-f", conf, "-key", "-list"}, input);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "gw\n");
    EXPECT_NE(r.err.find("Enter password for \"" + conf + "\":"), std::string::npos) << r.err;

    // A new password that is empty or does not match its repetition is asked again.
    input.input = "\n\nx\ny\nfine\nfine\n";
    // The empty lines are not accepted, x and y differ and bring "Verify failure", and the pair of
    // "fine" is taken. The last check opens the file with "fine" to show that this one was stored.
    r = czub({"-f", conf, "-z", base_password, "-y"}, input);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Verify failure"), std::string::npos) << r.err;
    EXPECT_EQ(czub_ok({"-f", conf, "-z", "fine", "-key", "-list"}), "gw\n");
}

TEST_F(czub_test, edits_reach_the_file_and_leave_no_temporary_files) {
    const std::string conf = dir_ / "new.zub";
    auto run = [&](std::vector<std::string> args) { return czub_ok(with_password(conf, "pw", args)); };

    // A missing file is an empty configuration; an insert creates it.
    run({"-root", "-insert", "-N", "ca", "-I", filled().ca_cert_pem});
    run({"-root", "-insert", "-N", "ca_der", "-I", filled().ca_cert_der});
    run({"-cert", "-insert", "-N", "gw", "-I", filled().user_cert});
    // Run directly instead of through the helper, because the warning is compared in full. A
    // missing key is no error: the exit status is 0 and the session is stored, as the partner
    // insert below needs it.
    const child_result session = czub(with_password(conf, "pw", {"-session", "-insert", "-N", "s1", "-L", "1",
                                                                 "-H", "h", "-P", "2", "-A", "k", "-B", "gw", "-X", "ca"}));
    EXPECT_EQ(session.exit_code, 0) << session.err;
    EXPECT_EQ(session.err, "warning: key k does not exist; session s1 cannot start until it is inserted\n");
    run({"-partner", "-insert", "-N", "s1", "-J", "/CN=x", "-U", "u"});
    EXPECT_EQ(run({"-root", "-list"}), "ca\nca_der\n");
    EXPECT_EQ(run({"-partner", "-list", "-N", "s1"}), "/CN=x, u\n");

    // A certificate read from PEM and one read from DER are the same certificate.
    const std::string pem_view = run({"-root", "-view", "-N", "ca"});
    // The views can be equal only because the report leaves out the name under which the
    // certificate is stored.
    EXPECT_EQ(run({"-root", "-view", "-N", "ca_der"}), pem_view);

    run({"-partner", "-delete", "-N", "s1", "-J", "/CN=x"});
    // Removing the last partner leaves the session in place: the list is empty but succeeds, where
    // a missing session would be an error.
    EXPECT_EQ(run({"-partner", "-list", "-N", "s1"}), "");
    run({"-session", "-delete", "-N", "s1"});
    run({"-root", "-delete", "-N", "ca_der"});
    run({"-cert", "-delete", "-N", "gw"});
    EXPECT_EQ(run({"-listall"}),
              "Keys:\n-----\n\nUser Certificates:\n------------------\n\n"
              "Root Certificates:\n------------------\nca\n\nSessions:\n---------\n\n");

    EXPECT_FALSE(fs::exists(conf + ".tmp"));
    EXPECT_FALSE(fs::exists(conf + ".old"));
}

TEST_F(czub_test, view_all_of_an_empty_configuration_shows_only_the_headings) {
    const std::string conf = dir_ / "empty.zub";
    const child_result r = czub({"-f", conf, "-z", "pw", "-viewall"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "configuration file " + conf + " does not exist yet\n");
    EXPECT_EQ(r.out,
              "Keys:\n-----\n\nUser Certificates:\n------------------\n\n"
              "Root Certificates:\n------------------\n\nSessions:\n---------\n\n");
    // Viewing a missing file warns and succeeds but must not create it; only a change does.
    EXPECT_FALSE(fs::exists(conf));
}

TEST_F(czub_test, default_configuration_path_is_in_home) {
    child_options home;
    // Points HOME at the test's directory, so that a run without -f stays away from the real
    // user's configuration.
    home.environment = {"HOME=" + dir_.path()};
    czub_ok({"-z", "pw", "-root", "-insert", "-N", "ca", "-I", filled().ca_cert_pem}, home);
    EXPECT_TRUE(fs::exists(dir_ / ".zubrc"));
    EXPECT_EQ(czub_ok({"-z", "pw", "-root", "-list"}, home), "ca\n");
}

}  // namespace
}  // namespace zub::test
