// czub on a terminal: the password is read with echo off, and the terminal gets its echo
// back when the program ends, also when it is interrupted at the prompt.

#include "czub_fixture.h"
#include "tests/support/terminal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

namespace zub::test {
namespace {

// czub on a new pseudo-terminal of its own.
class czub_on_terminal : public child_on_terminal {
public:
    explicit czub_on_terminal(const std::vector<std::string>& args)
        : child_on_terminal(with_program(args)) {}

private:
    static std::vector<std::string> with_program(const std::vector<std::string>& args) {
        std::vector<std::string> argv{czub_program};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
};

TEST_F(czub_test, password_typed_on_the_terminal_is_not_echoed) {
    const std::string conf = copy_of_filled_config();
    czub_on_terminal t({"-f", conf, "-key", "-list"});
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.read_until("Enter password for \"" + conf + "\":")) << t.output();
    EXPECT_FALSE(t.echo_on());
    ASSERT_TRUE(t.type(base_password + "\n"));
    int status = t.wait();
    ASSERT_TRUE(WIFEXITED(status)) << t.output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << t.output();
    t.read_until("");
    EXPECT_NE(t.output().find("gw"), std::string::npos) << t.output();
    EXPECT_EQ(t.output().find(base_password), std::string::npos) << t.output();
    EXPECT_TRUE(t.echo_on());
}

TEST_F(czub_test, interrupt_at_the_prompt_gives_the_terminal_its_echo_back) {
    const std::string conf = copy_of_filled_config();
    czub_on_terminal t({"-f", conf, "-key", "-list"});
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.read_until("Enter password")) << t.output();
    EXPECT_FALSE(t.echo_on());
    t.signal(SIGINT);
    int status = t.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << t.output();
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_TRUE(t.echo_on());
}

}  // namespace
}  // namespace zub::test
