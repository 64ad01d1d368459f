// czub's failures: each case checks the message, a non-zero exit status and what became of
// the configuration file (unchanged byte for byte, or rewritten where a command that failed
// had already changed the configuration), and that no temporary file is left behind.

#include "czub_fixture.h"
#include "tests/support/param_name.h"

#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace zub::test {
namespace {

// What must hold for the configuration after the failed run. For rewritten, the bytes must differ
// from before and the file must still open with the base password, so a file that is merely
// damaged does not pass.
enum class file_after { unchanged, rewritten };

// How the file system treats the run.
enum class file_access {
    normal,
    unreadable_file,  // the configuration file cannot be read by czub
    read_only_dir,    // the directory cannot take the temporary file
    full_disk,        // writes fail once the file reaches 1024 bytes
    empty_file,       // the configuration file is there but empty
    padding_only,     // the file's cipher layer holds nothing but its padding
};

// One row of the table. The defaults describe the common case: the right password, no input, a
// normal file system and a file left alone, so a row names only what differs. The designated
// initialisers in cases() have to follow the order of these fields, so moving a field breaks the
// rows that use it.
struct failure_case {
    const char* title;
    std::vector<std::string> args;                 // {conf}, {dir}, {junk} are replaced
    // Matched line by line with has_lines_in_order, so prompts may come between. A message that
    // ends in \n fixes the end of its last line; one without it is only a fragment, as in the
    // cipher list rows, where more text may follow on the line. Not looked at when usage is set.
    std::string message = "";                      // expected in standard error (same names)
    // Only a pointer, so the characters must outlive the table: string literals and long_text do,
    // a temporary string would not. Null leaves -z out altogether, and czub then has to read the
    // password from input or fail before it needs one.
    const char* password = base_password.c_str();  // -z value; null: none
    // Empty means that the input ends at once, which is itself a case: a password prompt then
    // finds nothing to read.
    std::string input = "";                        // standard input
    file_after file = file_after::unchanged;
    file_access access = file_access::normal;
    bool usage = false;                            // the usage text, exit status 1
    // A row may also bring an -f of its own in args. It then follows this one on the command line,
    // and the message expected is about the later path.
    bool give_path = true;                         // -f with the configuration
    std::vector<std::string> env = {};
    // May hold the same placeholders as args. It is used where a request is refused, to show that
    // the output file was not even created.
    const char* must_not_exist = nullptr;          // a file the run must not create
};

// 300 characters, well over the limit of 255 that the messages name for passwords and paths. The
// table keeps a pointer into this string, so it must stay at namespace scope and above the
// instantiation that builds the table.
const std::string long_text(300, 'x');
// Ends with -D on purpose: request_with_subject appends the subject as the value of that option.
const std::string bad_subject_args[] = {"-key", "-Req", "-N", "gw", "-O", "{dir}/out.pem", "-D"};

// The subject is pushed as an argument of its own even when it is empty, so czub sees -D with an
// empty value, which is a different case from a missing -D.
std::vector<std::string> request_with_subject(const std::string& subject) {
    std::vector<std::string> args(std::begin(bad_subject_args), std::end(bad_subject_args));
    args.push_back(subject);
    return args;
}

// A complete session insert with the given options added.
std::vector<std::string> session_with(const std::vector<std::string>& extra) {
    // The added options come last, so for -L and -P the option is given twice: session_with({"-L",
    // "0"}) yields -L 1 and later -L 0. The rows expect the complaint to be about the later value.
    std::vector<std::string> args{"-session", "-insert", "-N", "s2", "-L", "1", "-H", "h", "-P", "2",
                                  "-A", "gw", "-B", "gw", "-X", "ca"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Each row becomes one test named after its title, so titles must stay distinct after as_test_name
// has turned them into test names; GoogleTest refuses duplicates. The static table is built on the
// first call and returned by reference.
const std::vector<failure_case>& cases() {
    static const std::vector<failure_case> all = {
        {.title = "wrong password", .args = {"-key", "-gen", "-N", "k2"},
         .message = "Unable to read secure config file {conf}: wrong password or damaged file\noperation failed\n", .password = "wrong"},
        {.title = "empty password from the input", .args = {"-key", "-list"},
         .message = "Error during password input\n", .password = nullptr, .input = "\n"},
        {.title = "input ends before the password", .args = {"-key", "-list"},
         .message = "Error during password input\n", .password = nullptr},
        {.title = "password longer than the buffer", .args = {"-key", "-list"},
         .message = "password too long (at most 255 characters)\n", .password = long_text.c_str()},
        {.title = "typed password longer than the buffer", .args = {"-key", "-list"},
         .message = "password too long (at most 255 characters)\nError during password input\n",
         .password = nullptr, .input = long_text + "\n"},
        {.title = "new password input ends", .args = {"-y"},
         .message = "Verify failure\nError during password input\noperation failed\n", .input = "one\nother\n"},
        {.title = "new password longer than the buffer", .args = {"-y"},
         .message = "password too long (at most 255 characters)\nError during password input\n",
         .input = long_text + "\n" + long_text + "\n"},
        {.title = "configuration path too long", .args = {"-f", "/tmp/" + long_text, "-key", "-list"},
         .message = "configuration path too long (at most 255 characters)\n"},
        {.title = "HOME too long for the default path", .args = {"-key", "-list"},
         .message = "HOME is too long for the default configuration path\n", .give_path = false,
         .env = {"HOME=/" + long_text}},
        {.title = "session insert without local port", .args = {"-session", "-insert", "-N", "s2"},
         .message = "insert session sub-command requires local port (-L)\noperation failed\n"},
        {.title = "session insert without root certificate",
         .args = {"-session", "-insert", "-N", "s2", "-L", "1", "-H", "h", "-P", "2", "-B", "gw", "-A", "gw"},
         .message = "insert session sub-command requires name of the root certificate (-X)\n"},
        {.title = "certificate insert without file", .args = {"-cert", "-insert", "-N", "c2"},
         .message = "input file name (-I) is missing\n"},
        {.title = "certificate file missing", .args = {"-cert", "-insert", "-N", "c2", "-I", "{dir}/nosuch.pem"},
         .message = "unable to open input file: {dir}/nosuch.pem\n"},
        {.title = "input that is not a certificate", .args = {"-root", "-insert", "-N", "c2", "-I", "{junk}"},
         .message = "unable to load certificate from file: {junk}\n"},
        {.title = "partner delete without session", .args = {"-partner", "-delete", "-J", "/CN=client"},
         .message = "delete sub-command requires object name (-N)\n"},
        {.title = "partner delete without pattern", .args = {"-partner", "-delete", "-N", "tunnel"},
         .message = "partner delete sub-command requires partner name (-J)\n"},
        {.title = "partner insert without pattern", .args = {"-partner", "-insert", "-N", "tunnel"},
         .message = "insert parent sub-command requires partner name (-J)\n"},
        {.title = "partner list without session", .args = {"-partner", "-list"},
         .message = "partner list sub-command requires session name (-N)\n"},
        {.title = "object name with a blank", .args = {"-key", "-gen", "-N", "bad name"},
         .message = "illegal object name: \"bad name\"\n"},
        {.title = "object name with a hyphen in a view", .args = {"-session", "-view", "-N", "a-b"},
         .message = "illegal object name: \"a-b\"\n"},
        {.title = "reserved object name", .args = {"-cert", "-insert", "-N", "keys", "-I", "{junk}"},
         .message = "illegal object name: \"keys\"\n"},
        {.title = "reserved session name ENV",
         .args = {"-session", "-insert", "-N", "ENV", "-L", "1", "-H", "h", "-P", "2", "-B", "gw", "-A", "gw", "-X", "ca"},
         .message = "illegal object name: \"ENV\"\n"},
        {.title = "request without subject", .args = {"-key", "-Req", "-N", "gw", "-O", "{dir}/out.pem"},
         .message = "request sub-command requires subject name (-D)\n", .must_not_exist = "{dir}/out.pem"},
        {.title = "subject without leading slash", .args = request_with_subject("CN=gateway"),
         .message = "invalid distinguished name \"CN=gateway\"\n", .must_not_exist = "{dir}/out.pem"},
        {.title = "subject with a trailing slash", .args = request_with_subject("/CN=a/"),
         .message = "invalid distinguished name \"/CN=a/\"\n", .must_not_exist = "{dir}/out.pem"},
        {.title = "subject with an unknown key", .args = request_with_subject("/XYZ=a"),
         .message = "invalid distinguished name \"/XYZ=a\"\n", .must_not_exist = "{dir}/out.pem"},
        {.title = "subject with an empty value", .args = request_with_subject("/O=x/CN="),
         .message = "invalid distinguished name \"/O=x/CN=\"\n", .must_not_exist = "{dir}/out.pem"},
        {.title = "empty subject", .args = request_with_subject(""),
         .message = "invalid distinguished name \"\"\n", .must_not_exist = "{dir}/out.pem"},
        {.title = "request for a missing key",
         .args = {"-key", "-Req", "-N", "nokey", "-O", "{dir}/out.pem", "-D", "/CN=x"},
         .message = "unable to generate certificate request\n", .must_not_exist = "{dir}/out.pem"},
        {.title = "request without output file", .args = {"-key", "-Req", "-N", "gw", "-D", "/CN=x"},
         .message = "output file name (-O) is missing\n"},
        {.title = "request output cannot be opened",
         .args = {"-key", "-Req", "-N", "gw", "-D", "/CN=x", "-O", "{dir}/nodir/out.pem"},
         .message = "unable to open output file: {dir}/nodir/out.pem\n"},
        {.title = "object without command", .args = {"-key"}, .message = "illegal command\noperation failed\n"},
        {.title = "view of a missing session", .args = {"-session", "-view", "-N", "nosuch"},
         .message = "session nosuch does not exist\noperation failed\n"},
        {.title = "view of a missing root certificate", .args = {"-root", "-view", "-N", "nosuch"},
         .message = "root certificate nosuch does not exist\noperation failed\n"},
        {.title = "view of a missing user certificate", .args = {"-cert", "-view", "-N", "nosuch"},
         .message = "user certificate nosuch does not exist\noperation failed\n"},
        {.title = "delete of a missing key writes what it changed", .args = {"-key", "-delete", "-N", "nokey"},
         .message = "key nokey does not exist\noperation failed\n", .file = file_after::rewritten},
        {.title = "delete of a missing session", .args = {"-session", "-delete", "-N", "nosuch"},
         .message = "session nosuch does not exist\noperation failed\n", .file = file_after::rewritten},
        {.title = "partner delete of a missing session",
         .args = {"-partner", "-delete", "-N", "nosuch", "-J", "/CN=client"},
         .message = "session nosuch does not exist\noperation failed\n", .file = file_after::rewritten},
        {.title = "partner delete of a missing pattern",
         .args = {"-partner", "-delete", "-N", "tunnel", "-J", "/CN=nobody"},
         .message = "session tunnel has no partner /CN=nobody\noperation failed\n",
         .file = file_after::rewritten},
        {.title = "partner list of a missing session", .args = {"-partner", "-list", "-N", "nope"},
         .message = "session nope does not exist\noperation failed\n"},
        // No password and no input: had czub asked for the password first, the run would end
        // with "Error during password input" instead of the option it misses.
        {.title = "missing option named before the password is asked",
         .args = {"-session", "-insert", "-N", "s2", "-L", "1", "-H", "h", "-P", "2", "-A", "gw", "-X", "ca"},
         .message = "insert session sub-command requires name of the user certificate (-B)\noperation failed\n",
         .password = nullptr},
        {.title = "invalid subject named before the password is asked", .args = request_with_subject("CN=x"),
         .message = "invalid distinguished name \"CN=x\"\noperation failed\n", .password = nullptr,
         .must_not_exist = "{dir}/out.pem"},
        {.title = "SSL mode the agents do not know", .args = session_with({"-Z", "3"}),
         .message = "unknown SSL mode 3 (-Z): the modes are 0, 1 and 2, each of them TLS 1.2 or later\n",
         .password = nullptr},
        {.title = "SSL mode given as a word", .args = session_with({"-Z", "tls"}),
         .message = "unknown SSL mode tls (-Z): the modes are 0, 1 and 2, each of them TLS 1.2 or later\n",
         .password = nullptr},
        {.title = "IPv6 local address", .args = session_with({"-G", "::1"}),
         .message = "local address (-G) ::1 is not an IPv4 address or a name of one; the agents listen "
                    "on IPv4 only\noperation failed\n",
         .password = nullptr},
        {.title = "local address that does not resolve", .args = session_with({"-G", "no-such-host.invalid"}),
         .message = "local address (-G) no-such-host.invalid is not an IPv4 address or a name of one; "
                    "the agents listen on IPv4 only\noperation failed\n",
         .password = nullptr},
        {.title = "local address that is no dotted address", .args = session_with({"-G", "127.0.0.300"}),
         .message = "local address (-G) 127.0.0.300 is not an IPv4 address or a name of one; the "
                    "agents listen on IPv4 only\noperation failed\n",
         .password = nullptr},
        // What the agents read only when they start is refused when it is stored, before the
        // password is asked (no password and no input here), naming the option.
        {.title = "local port that is a word no computer knows", .args = session_with({"-L", "abc"}),
         .message = "local port (-L) abc is neither a port from 1 to 65535 nor a service name this "
                    "computer knows\noperation failed\n",
         .password = nullptr},
        {.title = "local port zero", .args = session_with({"-L", "0"}),
         .message = "local port (-L) 0 is neither a port from 1 to 65535 nor a service name this "
                    "computer knows\noperation failed\n",
         .password = nullptr},
        {.title = "server port above 65535", .args = session_with({"-P", "70000"}),
         .message = "server port (-P) 70000 is neither a port from 1 to 65535 nor a service name "
                    "this computer knows\noperation failed\n",
         .password = nullptr},
        {.title = "inactivity timeout that is a word", .args = session_with({"-u", "abc"}),
         .message = "inactivity timeout (-u) abc is not a whole number of seconds from 0 to "
                    "2147483647\n",
         .password = nullptr},
        {.title = "negative accept timeout", .args = session_with({"-T", "-5"}),
         .message = "accept timeout (-T) -5 is not a whole number of seconds from 0 to 2147483647\n",
         .password = nullptr},
        {.title = "fraction of a second", .args = session_with({"-u", "1.5"}),
         .message = "inactivity timeout (-u) 1.5 is not a whole number of seconds from 0 to "
                    "2147483647\n",
         .password = nullptr},
        {.title = "timeout beyond the stored field", .args = session_with({"-T", "4294967296"}),
         .message = "accept timeout (-T) 4294967296 is not a whole number of seconds from 0 to "
                    "2147483647\n",
         .password = nullptr},
        {.title = "cipher list ALL, which holds suites without authentication",
         .args = session_with({"-C", "ALL"}),
         .message = "cipher list (-C) ALL is not one the agents take",
         .password = nullptr},
        {.title = "cipher list of a suite this OpenSSL does not know",
         .args = session_with({"-C", "DES-CBC3-SHA"}),
         .message = "cipher list (-C) DES-CBC3-SHA is not one the agents take", .password = nullptr},
        {.title = "cipher list without encryption", .args = session_with({"-C", "NULL-SHA256"}),
         .message = "cipher list (-C) NULL-SHA256 is not one the agents take", .password = nullptr},
        {.title = "cipher list without authentication", .args = session_with({"-C", "aNULL"}),
         .message = "cipher list (-C) aNULL is not one the agents take", .password = nullptr},
        {.title = "cipher list of a security level alone", .args = session_with({"-C", "@SECLEVEL=0"}),
         .message = "cipher list (-C) @SECLEVEL=0 is not one the agents take", .password = nullptr},
        {.title = "cipher list that lowers the security level",
         .args = session_with({"-C", "DEFAULT:@SECLEVEL=0"}),
         .message = "cipher list (-C) DEFAULT:@SECLEVEL=0 is not one the agents take",
         .password = nullptr},
        {.title = "key name that already holds a key", .args = {"-key", "-gen", "-N", "gw"},
         .message = "key gw already exists; delete it first\noperation failed\n"},
        {.title = "empty configuration file", .args = {"-key", "-gen", "-N", "k2"},
         .message = "Unable to read secure config file {conf}: wrong password or damaged file\noperation failed\n",
         .access = file_access::empty_file},
        {.title = "configuration file holding only padding", .args = {"-key", "-gen", "-N", "k2"},
         .message = "Unable to read secure config file {conf}: wrong password or damaged file\noperation failed\n",
         .access = file_access::padding_only},
        {.title = "key below the smallest size", .args = {"-key", "-gen", "-N", "small", "-K", "1024"},
         .message = "operation failed\n", .file = file_after::rewritten},
        {.title = "unreadable configuration file", .args = {"-key", "-list"},
         .message = "unable to open configuration file {conf}: Permission denied\noperation failed\n",
         .access = file_access::unreadable_file},
        {.title = "read-only directory", .args = {"-partner", "-delete", "-N", "tunnel", "-J", "/CN=client"},
         .message = "operation failed\n", .access = file_access::read_only_dir},
        {.title = "full disk", .args = {"-partner", "-delete", "-N", "tunnel", "-J", "/CN=client"},
         .message = "Unable to write secure config file {conf}: File too large\n",
         .access = file_access::full_disk},
        {.title = "object after list all", .args = {"-listall", "-key"}, .usage = true},
        {.title = "key size zero", .args = {"-key", "-gen", "-N", "k", "-K", "0"}, .usage = true},
        {.title = "stray argument", .args = {"-key", "-list", "stray"}, .usage = true},
    };
    return all;
}

// Replaces every occurrence of the three placeholders and leaves other text as it is: with the
// directory /tmp/t, "{dir}/out.pem" becomes "/tmp/t/out.pem". Each search starts again from the
// beginning, so a value must not contain its own placeholder, or the loop would never end.
std::string substitute(std::string text, const std::string& conf, const std::string& dir, const std::string& junk) {
    const std::pair<std::string, std::string> names[] = {{"{conf}", conf}, {"{dir}", dir}, {"{junk}", junk}};
    for (const auto& [key, value] : names)
        for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    return text;
}

// Every line of `expected` appears in `text`, in this order (prompts may come between them).
bool has_lines_in_order(const std::string& text, const std::string& expected) {
    // from walks through the expected text and at through the actual one; neither ever goes back,
    // which is what enforces the order.
    std::size_t from = 0, at = 0;
    // With nothing expected the loop does not run and the result is true.
    while (from < expected.size()) {
        std::size_t end = expected.find('\n', from);
        // Moves past the newline so that it belongs to the piece searched for: "a\nb" is looked up
        // as "a\n" and then "b". The last piece may lack a newline and then matches inside a
        // longer line.
        end = end == std::string::npos ? expected.size() : end + 1;
        // The piece may start in the middle of a line, which is needed when a message follows a
        // prompt that did not end its line.
        at = text.find(expected.substr(from, end - from), at);
        if (at == std::string::npos) return false;
        // Steps over the match, so that one occurrence cannot satisfy two equal expected lines.
        at += end - from;
        from = end;
    }
    return true;
}

// GoogleTest finds this through the argument's namespace and prints the title in place of the raw
// bytes of the struct. It has to stay in the same namespace as failure_case.
void PrintTo(const failure_case& c, std::ostream* os) { *os << c.title; }

// czub_test is already a GoogleTest fixture, so only the parameter interface is added. Deriving
// from TestWithParam as well would bring in a second Test base.
class czub_failure : public czub_test, public ::testing::WithParamInterface<failure_case> {};

// Runs one row: copy the configuration, put file and directory into the state the row asks for,
// run czub, give access back, then check output, status, file and leftovers.
TEST_P(czub_failure, reports_fails_and_keeps_the_file) {
    const failure_case& c = GetParam();
    const std::string conf = copy_of_filled_config();
    const std::string dir = dir_.path();
    const std::string junk = dir_ / "junk.txt";
    // Written for each row, and before the switch below, which may take away the right to create
    // files in the directory.
    write_file(junk, "this is not a certificate\n");

    child_options options;
    options.input = c.input;
    options.environment = c.env;
    // Permission bits do not hold root back, so the two permission cases are set up differently
    // when the tests run as root.
    const bool root = geteuid() == 0;
    switch (c.access) {
        case file_access::normal:
            break;
        case file_access::unreadable_file:
            // Root reads any file; the run drops to an unprivileged user instead.
            fs::permissions(dir, fs::perms(0755));
            // For root the file stays 0600 and belongs to root, which shuts out the unprivileged
            // user, while the open directory makes sure that the refusal comes from the file. For
            // an ordinary user mode 0 takes away the owner's own access.
            fs::permissions(conf, fs::perms(root ? 0600 : 0));
            options.as_nobody = root;
            break;
        case file_access::read_only_dir:
            // The file stays readable, so czub gets as far as saving and fails only there. The
            // directory then refuses the new file: 0755 keeps out the unprivileged user that root
            // switches to, 0555 the owner.
            fs::permissions(conf, fs::perms(0644));
            fs::permissions(dir, fs::perms(root ? 0755 : 0555));
            options.as_nobody = root;
            break;
        case file_access::full_disk:
            // The row expects "File too large", the system's text for a write beyond the size
            // limit. The case works only while the configuration being written is longer than 1024
            // bytes.
            options.file_size_limit = 1024;
            break;
        case file_access::empty_file:
            write_file(conf, "");
            break;
        case file_access::padding_only:
            // Made with the right password, so decryption itself succeeds. The cipher adds padding
            // even to empty input, which gives a single block of 8 bytes that decrypts to no data
            // at all. czub must report this like a wrong password instead of taking it for an
            // empty configuration.
            openssl({"enc", "-des3", "-md", "md5", "-nosalt", "-pass", "pass:" + base_password, "-in",
                     "/dev/null", "-out", conf});
            break;
    }

    std::vector<std::string> args;
    if (c.give_path) args.insert(args.end(), {"-f", conf});
    if (c.password) args.insert(args.end(), {"-z", c.password});
    // The row's arguments go after -f and -z, with the placeholders replaced by this run's paths.
    for (const std::string& a : c.args) args.push_back(substitute(a, conf, dir, junk));
    const std::string before = read_file(conf);

    child_result r = czub(args, options);
    // Gives the owner back what the permission cases took away. This has to come before the file
    // is read again and the directory searched below; the add option leaves the other bits as they
    // are.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    fs::permissions(conf, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    // Added to each check, so that a failure shows the row's title together with the command and
    // its result.
    const std::string what = std::string(c.title) + "\n" + describe(args, r);

    EXPECT_FALSE(r.timed_out) << what;
    EXPECT_EQ(r.out, "") << what;  // a failed run prints no result
    if (c.usage) {
        // Wrong usage has the fixed status 1, and the text must begin with the program's title,
        // with nothing printed before it. ZUB_VERSION is joined to the literals around it by the
        // compiler.
        EXPECT_EQ(r.exit_code, 1) << what;
        EXPECT_EQ(r.err.rfind("Zubtun configuration file editor version " ZUB_VERSION "\n", 0), 0u) << what;
    } else {
        // Other failures may use any positive status; a negative value does not pass.
        EXPECT_GT(r.exit_code, 0) << what;
        EXPECT_TRUE(has_lines_in_order(r.err, substitute(c.message, conf, dir, junk))) << what;
    }
    if (c.file == file_after::unchanged) {
        EXPECT_EQ(read_file(conf), before) << what;
    } else {
        EXPECT_NE(read_file(conf), before) << what;
        // Different bytes alone could also mean a broken file, so a second run has to open it with
        // the same password and list its keys.
        czub_ok({"-f", conf, "-z", base_password, "-key", "-list"});
    }
    // Checked for every row, including those where saving breaks off halfway and a partly written
    // file could stay behind.
    EXPECT_FALSE(fs::exists(conf + ".tmp")) << what;
    EXPECT_FALSE(fs::exists(conf + ".old")) << what;
    if (c.must_not_exist) {
        EXPECT_FALSE(fs::exists(substitute(c.must_not_exist, conf, dir, junk))) << what;
    }
}

std::string case_name(const ::testing::TestParamInfo<failure_case>& info) {
    return as_test_name(info.param.title);
}

// ValuesIn copies the rows, and case_name supplies the part of the test name that would otherwise
// be a plain index.
INSTANTIATE_TEST_SUITE_P(cases, czub_failure, ::testing::ValuesIn(cases()), case_name);

// Opening a FIFO for reading waits for a writer that never comes: the file is refused before
// it is read, by a command that may change it (and takes its lock) and by one that only reads.
TEST_F(czub_test, configuration_that_is_a_fifo_is_refused_at_once) {
    const std::string fifo = dir_ / "conf.zub";
    // Without the FIFO the rest would test a missing file instead, so the test stops here if it
    // cannot be made.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> commands[] = {{"-key", "-gen", "-N", "k2"}, {"-key", "-list"}};
    for (const auto& command : commands) {
        std::vector<std::string> args{"-f", fifo, "-z", base_password};
        args.insert(args.end(), command.begin(), command.end());
        child_options options;
        // Turns a czub that waits in open into a failed check on timed_out instead of a test run
        // that hangs.
        options.time_limit_seconds = 20;
        child_result r = czub(args, options);
        const std::string what = describe(args, r);
        EXPECT_FALSE(r.timed_out) << what;
        EXPECT_EQ(r.exit_code, 1) << what;
        // Compared as a whole, so nothing else may be printed, neither a prompt nor a complaint
        // about the password.
        EXPECT_EQ(r.err, "configuration file " + fifo + " is not a regular file\noperation failed\n") << what;
        // The path must still be a FIFO: a key generation that went on to save could have put a
        // regular file in its place.
        EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo) << what;
    }
}

TEST_F(czub_test, usage_lists_every_option_and_goes_to_standard_error) {
    // The command is complete and correct up to -w, so it is this option that brings up the usage
    // text.
    child_result r = czub({"-key", "-list", "-w"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // Skips whatever is printed before the title, such as a complaint about -w. If the title is
    // missing, find gives npos and substr throws, which fails the test as well.
    EXPECT_EQ(r.err.substr(r.err.find("Zubtun")), usage_text());
}

}  // namespace
}  // namespace zub::test
