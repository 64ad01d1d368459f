/*
 * Asks for a password on the terminal with echo off, once or twice, and hands back one terminated
 * line. read_password builds a password_terminal, whose constructor picks the descriptors, guards
 * four signals and turns echo off; read_line then fills the buffer byte by byte, and the
 * destructor puts settings and handlers back. A signal handler cannot reach that object, so the
 * settings are also kept at file level, which allows one active password_terminal at a time.
 */
#include "editor/password_input.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace zub {
namespace {

// The terminal settings to put back when a signal ends the program while echo is off.
int restore_fd = -1;
termios restore_settings{};

// Calls only functions that POSIX lists as async-signal-safe. With the default action back in
// place, the raised signal ends the program as if it had not been caught, so the parent process
// sees the real cause.
extern "C" void restore_terminal_and_reraise(int sig) {
    if (restore_fd >= 0) tcsetattr(restore_fd, TCSANOW, &restore_settings);
    signal(sig, SIG_DFL);
    raise(sig);
}

constexpr int guarded_signals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

// A short write drops the part already sent and goes on with the rest; other errors than an
// interruption end the output.
void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The input and output of one password dialogue: the controlling terminal when the process
// has one, else standard input and standard error. Echo stays off for the object's lifetime.
class password_terminal {
public:
    password_terminal() {
        int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (tty >= 0) {
            in_ = out_ = tty;
            own_ = true;
        }
        if (isatty(in_) && tcgetattr(in_, &saved_) == 0) {
            // The settings are stored before the handlers go in, and the handlers go in before
            // echo goes off, so a signal at any point finds what it has to restore.
            restore_fd = in_;
            restore_settings = saved_;
            struct sigaction sa {};
            sa.sa_handler = restore_terminal_and_reraise;
            sigemptyset(&sa.sa_mask);
            for (std::size_t i = 0; i < std::size(guarded_signals); ++i)
                sigaction(guarded_signals[i], &sa, &old_actions_[i]);
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // TCSAFLUSH also discards input typed before the prompt.
            echo_off_ = tcsetattr(in_, TCSAFLUSH, &quiet) == 0;
            if (!echo_off_) restore_handlers();
        }
    }
    ~password_terminal() {
        // Echo comes back before the handlers go, so a signal between the two steps still restores
        // the terminal.
        if (echo_off_) {
            tcsetattr(in_, TCSAFLUSH, &saved_);
            restore_handlers();
        }
        if (own_) close(in_);
    }
    password_terminal(const password_terminal&) = delete;
    password_terminal& operator=(const password_terminal&) = delete;

    void say(std::string_view text) const { write_all(out_, text); }

    // Reads up to the line end. The line end and a CR before it are not stored.
    password_read read_line(char* buffer, std::size_t size) const {
        std::size_t len = 0;
        bool overflow = false;
        bool got_any = false;
        for (;;) {
            char c;
            // Reading single bytes leaves everything after the newline unread, so a second entry
            // can follow on the same input.
            ssize_t n = read(in_, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                OPENSSL_cleanse(buffer, size);
                return password_read::failed;
            }
            if (n == 0) {
                if (!got_any) {
                    OPENSSL_cleanse(buffer, size);
                    return password_read::end_of_input;
                }
                break;
            }
            got_any = true;
            if (c == '\n') break;
            // One byte is kept for the terminator: with size 8, at most 7 characters are stored.
            if (len + 1 < size) {
                buffer[len++] = c;
            } else {
                // The rest of a long line is still read, so that it is not taken for the next
                // entry.
                overflow = true;
            }
            c = 0;
        }
        if (overflow) {
            OPENSSL_cleanse(buffer, size);
            return password_read::too_long;
        }
        if (len > 0 && buffer[len - 1] == '\r') --len;
        buffer[len] = 0;
        return password_read::ok;
    }

private:
    void restore_handlers() {
        for (std::size_t i = 0; i < std::size(guarded_signals); ++i)
            sigaction(guarded_signals[i], &old_actions_[i], nullptr);
        restore_fd = -1;
    }

    int in_ = STDIN_FILENO;
    int out_ = STDERR_FILENO;
    bool own_ = false;
    bool echo_off_ = false;
    termios saved_{};
    struct sigaction old_actions_[std::size(guarded_signals)] {};
};

}  // namespace

password_read read_password(std::string_view prompt, char* buffer, std::size_t size, bool verify) {
    if (size == 0) return password_read::failed;
    password_terminal term;
    term.say(prompt);
    password_read result = term.read_line(buffer, size);
    // The user's Enter was not echoed, so the cursor is still on the prompt's line.
    term.say("\n");
    if (result != password_read::ok || !verify) return result;

    std::vector<char> second(size);
    term.say("Verifying - ");
    term.say(prompt);
    result = term.read_line(second.data(), size);
    term.say("\n");
    if (result == password_read::ok && std::string_view(buffer) != std::string_view(second.data()))
        result = password_read::mismatch;
    // The vector frees its memory without clearing it, so the second entry is wiped first.
    OPENSSL_cleanse(second.data(), size);
    if (result != password_read::ok) OPENSSL_cleanse(buffer, size);
    return result;
}

}  // namespace zub
