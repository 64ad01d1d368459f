// czub on a terminal: the password is read with echo off, and the terminal gets its echo
// back when the program ends, also when it is interrupted at the prompt.

#include "czub_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace zub::test {
namespace {

// czub started on a new pseudo-terminal as its controlling terminal. We keep the terminal's
// own side open too, so its settings can be read while and after czub runs.
class czub_on_terminal {
public:
    explicit czub_on_terminal(const std::vector<std::string>& args) {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            dup2(slave_, 0);
            dup2(slave_, 1);
            dup2(slave_, 2);
            close(master_);
            std::vector<char*> argv{const_cast<char*>(czub_program.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~czub_on_terminal() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }

    bool started() const { return pid_ > 0; }

    // Reads what czub writes until `text` has appeared (or, with an empty text, until it
    // closes the terminal); false when that does not happen in time.
    bool read_until(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (text.empty() || output_.find(text) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[1024];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) return text.empty();  // EIO once every holder of the other side is gone
            output_.append(buf, static_cast<std::size_t>(n));
            if (text.empty() && exited()) {
                // Drain what is left without blocking.
                fcntl(master_, F_SETFL, O_NONBLOCK);
                while ((n = read(master_, buf, sizeof buf)) > 0) output_.append(buf, static_cast<std::size_t>(n));
                return true;
            }
        }
        return true;
    }

    void type(const std::string& text) { ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size())); }

    bool echo_on() const {
        termios t{};
        return tcgetattr(slave_, &t) == 0 && (t.c_lflag & ECHO);
    }

    // Waits for czub to end; its wait status.
    int wait() {
        int status = 0;
        for (int i = 0; i < 1200 && !reaped_; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                status_ = status;
                break;
            }
            usleep(100000);
        }
        return status_;
    }

    void interrupt() { kill(pid_, SIGINT); }
    const std::string& output() const { return output_; }

private:
    bool exited() {
        int status = 0;
        if (!reaped_ && waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            status_ = status;
        }
        return reaped_;
    }

    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
    std::string output_;
};

TEST_F(czub_test, password_typed_on_the_terminal_is_not_echoed) {
    const std::string conf = copy_of_filled_config();
    czub_on_terminal t({"-f", conf, "-key", "-list"});
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.read_until("Enter password for \"" + conf + "\":")) << t.output();
    EXPECT_FALSE(t.echo_on());
    t.type(base_password + "\n");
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
    t.interrupt();
    int status = t.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << t.output();
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_TRUE(t.echo_on());
}

}  // namespace
}  // namespace zub::test
