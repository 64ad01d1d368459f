#include "czub_fixture.h"

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace zub::test {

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
    if (at != std::string::npos) text.replace(at, key.size(), ZUB_VERSION);
    return text;
}

std::string openssl(const std::vector<std::string>& args) { return run_openssl(args).out; }

std::string normalise_report(const std::string& text) {
    static const std::regex hex_run("[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2})+:?");
    static const std::regex dates("(Not (Before|After) *: ).*");
    std::string s = std::regex_replace(text, hex_run, "<hex>");
    return std::regex_replace(s, dates, "$1<date>");
}

filled_config* czub_test::filled_ = nullptr;
temp_dir* czub_test::filled_dir_ = nullptr;

void czub_test::SetUpTestSuite() {
    filled_dir_ = new temp_dir;
    filled_ = new filled_config;
    filled_config& f = *filled_;
    const temp_dir& d = *filled_dir_;
    f.dir = d.path();
    f.config = d / "filled.zub";
    f.ca_cert_pem = d / "ca.pem";
    f.ca_key = d / "ca.key";
    f.ca_cert_der = d / "ca.der";
    f.request = d / "gw-req.pem";
    f.user_cert = d / "gw.pem";

    EXPECT_TRUE(place_key(f.dir, "ca")) << read_file(d / "openssl.log");
    openssl({"req", "-x509", "-new", "-key", f.ca_key, "-out", f.ca_cert_pem, "-subj",
             "/CN=Zub Test CA/O=Zub", "-days", "30", "-set_serial", "1"});
    openssl({"x509", "-in", f.ca_cert_pem, "-outform", "DER", "-out", f.ca_cert_der});

    const std::vector<std::string> common{"-f", f.config, "-z", base_password};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.begin(), common.begin(), common.end());
        return args;
    };
    // Extra random input: a file, and an empty item that is passed on (and ignored).
    write_file(d / "seed", std::string(512, 'r'));
    czub_ok(with({"-key", "-gen", "-N", "gw", "-S", d / "seed" + ":"}));
    czub_ok(with({"-key", "-Req", "-N", "gw", "-O", f.request, "-D",
                  "/C=DE/O=Zub Test/CN=gateway/Email=gw@example.org"}));
    openssl({"x509", "-req", "-in", f.request, "-CA", f.ca_cert_pem, "-CAkey", f.ca_key,
             "-set_serial", "4097", "-days", "30", "-out", f.user_cert});
    czub_ok(with({"-cert", "-insert", "-N", "gw", "-I", f.user_cert}));
    czub_ok(with({"-root", "-insert", "-N", "ca", "-I", f.ca_cert_der}));
    czub_ok(with({"-session", "-insert", "-N", "tunnel", "-L", "8443", "-H", "server.example",
                  "-P", "443", "-A", "gw", "-B", "gw", "-X", "ca", "-C", "HIGH:!aNULL", "-M",
                  "-e", "-u", "300", "-T", "30", "-j", "-Z", "1", "-G", "127.0.0.1", "-m", "-a",
                  "-E", "/bin/true", "-o", "http"}));
    czub_ok(with({"-partner", "-insert", "-N", "tunnel", "-J", "/CN=client"}));
    czub_ok(with({"-partner", "-insert", "-N", "tunnel", "-J", "/O=Zub/*", "-U", "mapped", "-b",
                  "10.0.0.0", "-q", "255.0.0.0"}));
    czub_ok(with({"-partner", "-insert", "-N", "tunnel", "-J", "!/CN=bad", "-b", "10.1.2.3"}));
    // A session may name a root certificate that is not stored yet: it is kept, with a warning.
    const child_result plain = czub(with({"-session", "-insert", "-N", "plain", "-L", "1080", "-H",
                                          "backend", "-P", "80", "-A", "gw", "-B", "gw", "-X",
                                          "nosuchroot"}));
    EXPECT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(plain.err, "warning: root certificate nosuchroot does not exist; session plain cannot "
                         "start until it is inserted\n");
}

void czub_test::TearDownTestSuite() {
    delete filled_;
    filled_ = nullptr;
    delete filled_dir_;
    filled_dir_ = nullptr;
}

std::string czub_test::copy_of_filled_config(const std::string& name) {
    const std::string path = dir_ / name;
    fs::copy_file(filled().config, path, fs::copy_options::overwrite_existing);
    return path;
}

}  // namespace zub::test
