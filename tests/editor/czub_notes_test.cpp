// What czub says about a command that succeeded but deserves a word (a session replaced, a
// name a session refers to that is not stored yet, a path that names no file), and its
// answers to --help and --version.

#include "czub_fixture.h"
#include "tests/support/param_name.h"

#include <gtest/gtest.h>

namespace zub::test {
namespace {

struct note_case {
    const char* title;
    std::vector<std::string> args;  // {conf} is replaced by the filled configuration's copy
    std::string err;                // the whole of standard error ({conf} replaced)
};

std::string with_conf(std::string text, const std::string& conf) {
    for (std::size_t at; (at = text.find("{conf}")) != std::string::npos;) text.replace(at, 6, conf);
    return text;
}

const note_case note_cases[] = {
    {"session inserted again is replaced",
     {"-session", "-insert", "-N", "tunnel", "-L", "9443", "-H", "h", "-P", "2", "-A", "gw", "-B", "gw",
      "-X", "ca"},
     "session tunnel replaced\n"},
    {"new session with every reference stored",
     {"-session", "-insert", "-N", "fresh", "-L", "9443", "-H", "h", "-P", "2", "-A", "gw", "-B", "gw",
      "-X", "ca"},
     ""},
    {"new session naming objects that are not stored",
     {"-session", "-insert", "-N", "fresh", "-L", "9443", "-H", "h", "-P", "2", "-A", "nokey", "-B",
      "nocert", "-X", "missingca"},
     "warning: key nokey does not exist; session fresh cannot start until it is inserted\n"
     "warning: user certificate nocert does not exist; session fresh cannot start until it is inserted\n"
     "warning: root certificate missingca does not exist; session fresh cannot start until it is "
     "inserted\n"},
    {"local address given as a name", 
     {"-session", "-insert", "-N", "fresh", "-L", "9443", "-H", "h", "-P", "2", "-A", "gw", "-B", "gw",
      "-X", "ca", "-G", "localhost", "-Z", "2"},
     ""},
};

void PrintTo(const note_case& c, std::ostream* os) { *os << c.title; }

class czub_notes : public czub_test, public ::testing::WithParamInterface<note_case> {};

TEST_P(czub_notes, command_succeeds_with_its_note) {
    const note_case& c = GetParam();
    const std::string conf = copy_of_filled_config();
    std::vector<std::string> args{"-f", conf, "-z", base_password};
    for (const std::string& a : c.args) args.push_back(with_conf(a, conf));
    const child_result r = czub(args);
    EXPECT_EQ(r.exit_code, 0) << describe(args, r);
    EXPECT_EQ(r.err, with_conf(c.err, conf)) << describe(args, r);
    EXPECT_EQ(r.out, "");
    // What was inserted is stored, the reference names as given.
    const std::string view = czub_ok({"-f", conf, "-z", base_password, "-session", "-view", "-N", c.args[3]});
    EXPECT_NE(view.find("Local port:           9443\n"), std::string::npos) << view;
}

INSTANTIATE_TEST_SUITE_P(cases, czub_notes, ::testing::ValuesIn(note_cases),
                         [](const auto& info) { return as_test_name(info.param.title); });

// A mistyped path must not pass for an empty configuration unnoticed; as nothing is read,
// no password is asked for (the run has neither one nor input).
TEST_F(czub_test, listing_a_path_that_names_no_file_says_so) {
    const std::string missing = dir_ / "mistyped.zub";
    const child_result list = czub({"-f", missing, "-listall"});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(list.err, "configuration file " + missing + " does not exist yet\n");
    EXPECT_EQ(list.out, "Keys:\n-----\n\nUser Certificates:\n------------------\n\n"
                        "Root Certificates:\n------------------\n\nSessions:\n---------\n\n");

    const child_result view = czub({"-f", missing, "-session", "-view", "-N", "web"});
    EXPECT_EQ(view.exit_code, 1);
    EXPECT_EQ(view.err, "configuration file " + missing + " does not exist yet\n"
                        "session web does not exist\noperation failed\n");
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(czub_test, help_and_version_answer_on_standard_output) {
    const child_result help = czub({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out, usage_text());

    const child_result version = czub({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out, "czub " ZUB_VERSION "\n");
}

}  // namespace
}  // namespace zub::test
