// The filled configuration the czub tests share is made by czub itself, once per build tree:
// each step of making it must succeed with exactly the messages expected, and a kept set
// counts only while this build's czub made it and its certificates stay valid.

#include "czub_fixture.h"
#include "tests/support/param_name.h"

#include <gtest/gtest.h>

#include <functional>

namespace zub::test {
namespace {

// A fresh set in the test's own folder, not the kept one, so that every step runs here.
TEST(czub_filling, every_step_succeeds_with_the_messages_expected) {
    temp_dir dir;
    const std::vector<fill_step> steps = fill_configuration(filled_config_in(dir.path()));
    ASSERT_FALSE(steps.empty());
    for (const fill_step& step : steps) {
        const std::string what = describe(step.argv, step.result);
        EXPECT_EQ(step.result.exit_code, 0) << what;
        if (step.expected_err) {
            EXPECT_EQ(step.result.err, *step.expected_err) << what;
        }
    }
}

struct kept_case {
    const char* title;
    std::function<void(const temp_dir&)> change;  // what happened to the set after it was made
    bool current;
};

void PrintTo(const kept_case& c, std::ostream* os) { *os << c.title; }

const kept_case kept_cases[] = {
    {"a set this czub made is kept", [](const temp_dir&) {}, true},
    {"a set another build of czub made is made again",
     [](const temp_dir& d) { write_file(d / "czub.build", "1 2.3\n"); }, false},
    {"a set without the note of its czub is made again",
     [](const temp_dir& d) { fs::remove(d / "czub.build"); }, false},
    {"a set whose user certificate runs out within a day is made again",
     [](const temp_dir& d) {
         ASSERT_TRUE(make_short_lived_leaf(d.path(), "ca", "gw", "/CN=gateway", 3600));
     },
     false},
    {"a set whose CA certificate is missing is made again",
     [](const temp_dir& d) { fs::remove(d / "ca.pem"); }, false},
};

// The set's certificates and its note of czub, without czub's steps.
class czub_kept_set : public ::testing::TestWithParam<kept_case> {
protected:
    void SetUp() override {
        ASSERT_TRUE(make_ca(dir_.path(), "ca", "/CN=Zub Test CA/O=Zub"));
        ASSERT_TRUE(make_leaf(dir_.path(), "ca", "gw", "/CN=gateway"));
        note_program(dir_.path(), czub_program);
    }

    temp_dir dir_;
};

TEST_P(czub_kept_set, counts_while_this_czub_made_it_and_its_certificates_last) {
    ASSERT_NO_FATAL_FAILURE(GetParam().change(dir_));
    EXPECT_EQ(filled_config_current(dir_.path()), GetParam().current);
}

INSTANTIATE_TEST_SUITE_P(cases, czub_kept_set, ::testing::ValuesIn(kept_cases),
                         [](const ::testing::TestParamInfo<kept_case>& info) {
                             return as_test_name(info.param.title);
                         });

}  // namespace
}  // namespace zub::test
