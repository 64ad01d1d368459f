// czub's command line: which combinations of object and command words pass, and where the
// option values land in the request record.

#include "editor/czub_options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace zub {
namespace {

// One parse together with everything its record refers to. The record holds pointers into the
// argument texts, so it may be read only while this object lives, and a copy would still point
// into the original's storage.
struct parsed {
    parse_outcome outcome;
    cmdstate st;
    czub_options opts;
    char password[password_buffer_size]{};
    std::string error;
    std::vector<std::string> storage;  // argv texts, which the record points into
};

// Returns the result on the heap so that its address, and with it the password buffer and the
// texts, stays put after the return.
std::unique_ptr<parsed> parse(const std::vector<std::string>& args) {
    auto p = std::make_unique<parsed>();
    p->storage = args;
    // The program name goes in before any pointer is taken, since an insertion can move the
    // strings and leave earlier pointers dangling.
    p->storage.insert(p->storage.begin(), "czub");
    std::vector<char*> argv;
    for (std::string& a : p->storage) argv.push_back(a.data());
    // The closing null pointer is what argv must end with; it is not counted, hence size() - 1
    // below.
    argv.push_back(nullptr);
    // Keeps getopt from printing its own messages for the many command lines that are refused on
    // purpose.
    opterr = 0;
    p->outcome = parse_czub_options(static_cast<int>(argv.size() - 1), argv.data(), p->st, p->opts,
                                    p->password, p->error);
    return p;
}

struct order_case {
    std::vector<std::string> args;
    object_type object;    // when accepted
    command_type command;  // when accepted
};
// When a row carries this mark, its object column is not looked at.
constexpr auto usage = static_cast<command_type>(-1);  // marks a command line that is refused

// The object word comes before its command word, and each may appear once. -listall and -viewall
// stand without an object. -y turns the object into password even after -key or -listall, but is
// refused after -key -list, and nothing may follow it with another object.
TEST(czub_options, object_and_command_words_follow_the_order_rules) {
    // Words such as -key are a one-letter option with the rest as its value, so "-key" and "-k"
    // "ey" are the same input. The rest must match in full: "-kex" and "-lis" are refused.
    const order_case cases[] = {
        {{"-key", "-list"}, object_type::key, command_type::list},
        {{"-k", "ey", "-l", "ist"}, object_type::key, command_type::list},
        {{"-cert", "-delete"}, object_type::cert, command_type::remove},
        {{"-root", "-insert"}, object_type::root, command_type::insert},
        {{"-session", "-view"}, object_type::session, command_type::view},
        {{"-partner", "-insert"}, object_type::partner, command_type::insert},
        {{"-key", "-gen"}, object_type::key, command_type::generate_key},
        {{"-key", "-Req"}, object_type::key, command_type::request},
        {{"-listall"}, object_type::none, command_type::list_all},
        {{"-viewall"}, object_type::none, command_type::view_all},
        {{"-y"}, object_type::password, command_type::change_password},
        {{"-key", "-y"}, object_type::password, command_type::change_password},
        {{"-listall", "-y"}, object_type::password, command_type::change_password},
        {{"-key"}, object_type::key, command_type::none},  // the command layer refuses it
        {{"-kex", "-list"}, object_type::none, usage},
        {{"-key", "-lis"}, object_type::none, usage},
        {{"-key", "-cert", "-list"}, object_type::none, usage},
        {{"-list", "-key"}, object_type::none, usage},
        {{"-key", "-list", "-delete"}, object_type::none, usage},
        {{"-listall", "-key"}, object_type::none, usage},
        {{"-key", "-listall"}, object_type::none, usage},
        {{"-viewall", "-listall"}, object_type::none, usage},
        {{"-insert", "-cert"}, object_type::none, usage},
        {{"-key", "-insert"}, object_type::none, usage},
        {{"-cert", "-gen"}, object_type::none, usage},
        {{"-session", "-Req"}, object_type::none, usage},
        {{"-gen"}, object_type::none, usage},
        {{"-key", "-view"}, object_type::none, usage},
        {{"-partner", "-view"}, object_type::none, usage},
        {{"-view"}, object_type::none, usage},
        {{"-key", "-list", "-y"}, object_type::none, usage},
        {{"-y", "-key"}, object_type::none, usage},
        {{"-N", "x"}, object_type::none, usage},
        {{}, object_type::none, usage},
        {{"-key", "-list", "extra"}, object_type::none, usage},
        {{"-key", "-list", "-w"}, object_type::none, usage},
        {{"-key", "-gen", "-K", "0"}, object_type::none, usage},
        {{"-key", "-gen", "-K", "-5"}, object_type::none, usage},
        {{"-key", "-gen", "-K", "bits"}, object_type::none, usage},
    };
    for (const order_case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        auto p = parse(c.args);
        if (c.command == usage) {
            EXPECT_EQ(p->outcome, parse_outcome::usage) << line;
            continue;
        }
        // Stops the test here, because the object and command of a refused line mean nothing.
        ASSERT_EQ(p->outcome, parse_outcome::ok) << line;
        EXPECT_EQ(p->st.object, c.object) << line;
        EXPECT_EQ(p->st.command, c.command) << line;
    }
}

// One command line carries nearly all value options at once. -D and -K belong to other commands,
// yet they are accepted beside -session -insert: at this stage values are stored without being
// checked against the object.
TEST(czub_options, values_land_in_the_request_record) {
    auto p = parse({"-session", "-insert", "-N", "s", "-L", "8443", "-H", "host", "-P", "443",
                    "-C", "HIGH", "-A", "k", "-B", "c", "-X", "r", "-M", "-E", "cmd", "-o", "ftp",
                    "-e", "-u", "300", "-T", "30", "-j", "-x", "-Z", "2", "-G", "0.0.0.0", "-m",
                    "-a", "-f", "conf", "-S", "a:b", "-D", "/CN=x", "-K", "4096"});
    ASSERT_EQ(p->outcome, parse_outcome::ok);
    const session_record& s = p->st.session;
    const std::pair<const char*, const char*> texts[] = {
        {s.name, "s"}, {s.port, "8443"}, {s.server, "host"}, {s.serverport, "443"},
        {s.cipherlist, "HIGH"}, {s.key, "k"}, {s.cert, "c"}, {s.root, "r"}, {s.command, "cmd"},
        {s.login, "ftp"}, {s.bindaddr, "0.0.0.0"}, {p->opts.config_path, "conf"},
        {p->opts.random_files, "a:b"}, {p->st.subject, "/CN=x"}};
    // An option that was not stored leaves a null pointer; the wanted text then tells which one it
    // was.
    for (const auto& [got, want] : texts) {
        ASSERT_NE(got, nullptr) << want;
        EXPECT_STREQ(got, want);
    }
    // Options without a value store 1, the others their number: -u 300 gives timeout 300 and -Z 2
    // gives sslmode 2.
    const std::pair<int, int> numbers[] = {
        {s.multicall, 1}, {s.cache, 1}, {s.timeout, 300}, {s.accept_timeout, 30}, {s.nodelay, 1},
        {s.noclientauth, 1}, {s.sslmode, 2}, {s.minres, 1}, {s.autoclose, 1}, {p->st.key_bits, 4096}};
    for (const auto& [got, want] : numbers) EXPECT_EQ(got, want);
}

TEST(czub_options, later_file_option_wins_and_partner_fields_fill_from_the_front) {
    // -I and -O share one field, so the later "out" replaces "in".
    auto p = parse({"-key", "-Req", "-I", "in", "-O", "out"});
    ASSERT_EQ(p->outcome, parse_outcome::ok);
    EXPECT_STREQ(p->st.file_name, "out");

    const struct {
        std::vector<std::string> args;
        std::vector<std::string> fields;
    } partners[] = {
        {{"-J", "/CN=x"}, {}},
        {{"-U", "user"}, {"user"}},
        {{"-b", "10.0.0.1"}, {"", "10.0.0.1"}},
        {{"-q", "255.0.0.0"}, {"", "", "255.0.0.0"}},
        {{"-b", "10.0.0.1", "-U", "user"}, {"user", "10.0.0.1"}},
        {{"-U", "user", "-b", "10.0.0.1", "-q", "255.0.0.0"}, {"user", "10.0.0.1", "255.0.0.0"}},
    };
    for (const auto& c : partners) {
        std::vector<std::string> args{"-partner", "-insert"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto q = parse(args);
        ASSERT_EQ(q->outcome, parse_outcome::ok);
        std::vector<std::string> got;
        // The list ends at a null pointer, not at an empty string, so the fillers are counted too.
        // A null list reads as no fields.
        for (const char* const* f = q->st.partner_fields; f && *f; ++f) got.emplace_back(*f);
        EXPECT_EQ(got, c.fields) << c.args[0];
    }
}

TEST(czub_options, password_is_copied_and_wiped_from_the_arguments) {
    auto p = parse({"-z", "s3cret", "-listall"});
    ASSERT_EQ(p->outcome, parse_outcome::ok);
    EXPECT_STREQ(p->password, "s3cret");
    // Index 2 is the password, after "czub" and "-z". All six bytes of the argument must be zero,
    // while the copy in the buffer remains.
    EXPECT_EQ(std::memcmp(p->storage[2].data(), "\0\0\0\0\0\0", 6), 0);

    auto joined = parse({"-zpw", "-listall"});
    ASSERT_EQ(joined->outcome, parse_outcome::ok);
    EXPECT_STREQ(joined->password, "pw");
    // With the value joined to the option, only the value is wiped: "-zpw" keeps "-z" and loses
    // its last two bytes.
    EXPECT_EQ(std::memcmp(joined->storage[1].data(), "-z\0\0", 4), 0);

    // The limit itself still fits; one character more is refused.
    const std::string longest(max_password_length, 'p');
    auto fits = parse({"-z", longest, "-listall"});
    EXPECT_EQ(fits->outcome, parse_outcome::ok);
    EXPECT_EQ(std::string(fits->password), longest);

    auto too_long = parse({"-z", longest + "p", "-listall"});
    // Refused is a separate outcome from usage. The password buffer stays empty rather than
    // holding a shortened password, and the argument is wiped all the same.
    EXPECT_EQ(too_long->outcome, parse_outcome::refused);
    EXPECT_EQ(too_long->password[0], 0);
    // Wiping writes through the pointer and leaves the string's length alone, so the comparison
    // covers all max_password_length + 1 bytes.
    EXPECT_EQ(too_long->storage[2], std::string(longest.size() + 1, '\0'));
}

}  // namespace
}  // namespace zub
