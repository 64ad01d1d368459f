#include "platform/password_reader.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>

namespace zub {

namespace {

// The terminal settings to put back when a signal ends the program while echo is off.
volatile sig_atomic_t restore_fd = -1;
termios restore_settings{};

extern "C" void restore_terminal_and_reraise(int sig) {
  if (restore_fd >= 0) ::tcsetattr(restore_fd, TCSANOW, &restore_settings);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

constexpr int guarded_signals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The input and output of one password dialogue, with echo off at a terminal for as long as
// the object lives.
class password_dialogue {
 public:
  explicit password_dialogue(password_source source) {
    if (source == password_source::controlling_terminal) {
      const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
      if (tty >= 0) in_ = out_ = own_ = tty;
    }
    terminal_ = ::isatty(in_) != 0;
    // Without a terminal a script feeds the input; zubsc then writes no prompt.
    prompts_ = terminal_ || source == password_source::controlling_terminal;
    if (terminal_) echo_off();
  }
  ~password_dialogue() {
    if (echo_off_) {
      // TCSANOW: what the user typed after the line stays for whoever reads next.
      ::tcsetattr(in_, TCSANOW, &saved_);
      restore_fd = -1;
      for (std::size_t i = 0; i < std::size(guarded_signals); ++i)
        ::sigaction(guarded_signals[i], &old_actions_[i], nullptr);
    }
    if (own_ >= 0) ::close(own_);
  }
  password_dialogue(const password_dialogue&) = delete;
  password_dialogue& operator=(const password_dialogue&) = delete;

  void prompt(std::string_view text) const {
    if (prompts_) write_all(out_, text);
  }
  // Ends the prompt's line: at a terminal the user's Enter was not shown, the echo being off.
  void end_prompt_line() const {
    if (prompts_) write_all(out_, "\n");
  }

  // Reads up to the line end, one byte at a time so that nothing after it is taken.
  password_read read_line(secret_buffer& line, std::size_t longest) const {
    line.clear();
    bool overflow = false, got_any = false;
    for (;;) {
      char c = 0;
      const ssize_t n = ::read(in_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        line.clear();
        return password_read::failed;
      }
      if (n == 0) {
        if (got_any) break;
        return password_read::end_of_input;
      }
      got_any = true;
      if (c == '\n') break;
      // One byte beyond the longest line tells a CR LF end from a line that is too long.
      if (line.size() <= longest) {
        line.push_back(c);
      } else {
        overflow = true;
      }
      c = 0;
    }
    if (!line.empty() && line.data()[line.size() - 1] == '\r') line.truncate(line.size() - 1);
    if (overflow || line.size() > longest) {
      line.clear();
      return password_read::too_long;
    }
    return password_read::ok;
  }

 private:
  // Echo goes off before the prompt is shown, and nothing typed is dropped: a line typed
  // ahead (the answer to the next of several requests) is read as it stands.
  void echo_off() {
    if (::tcgetattr(in_, &saved_) != 0) return;
    restore_settings = saved_;
    restore_fd = in_;
    struct sigaction sa {};
    sa.sa_handler = restore_terminal_and_reraise;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < std::size(guarded_signals); ++i)
      ::sigaction(guarded_signals[i], &sa, &old_actions_[i]);
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    echo_off_ = ::tcsetattr(in_, TCSANOW, &quiet) == 0;
    if (!echo_off_) {
      restore_fd = -1;
      for (std::size_t i = 0; i < std::size(guarded_signals); ++i)
        ::sigaction(guarded_signals[i], &old_actions_[i], nullptr);
    }
  }

  int in_ = STDIN_FILENO;
  int out_ = STDERR_FILENO;
  int own_ = -1;
  bool terminal_ = false;
  bool prompts_ = false;
  bool echo_off_ = false;
  termios saved_{};
  struct sigaction old_actions_[std::size(guarded_signals)] {};
};

}  // namespace

password_read read_password(std::string_view prompt, secret_buffer& line, std::size_t longest,
                            password_source source, bool verify) {
  password_dialogue dialogue(source);
  dialogue.prompt(prompt);
  password_read result = dialogue.read_line(line, longest);
  dialogue.end_prompt_line();
  if (result != password_read::ok || !verify) return result;

  secret_buffer second;
  dialogue.prompt("Verifying - ");
  dialogue.prompt(prompt);
  result = dialogue.read_line(second, longest);
  dialogue.end_prompt_line();
  if (result == password_read::ok && second.view() != line.view()) result = password_read::mismatch;
  if (result != password_read::ok) line.clear();
  return result;
}

}  // namespace zub
