#include "platform/remote.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/fileutil.h"
#include "platform/unixsock.h"
#include "platform/zubroot.h"

extern char** environ;

namespace zub {

namespace {

// What ssh says on standard error is only kept for messages.
constexpr std::size_t kMaxErrorOutput = 64u << 10;
constexpr std::size_t kMaxComputerName = 255;
// How often a call looks at its stop flag while it waits.
constexpr std::chrono::milliseconds kStopCheck{50};
// After ssh has ended, how long its output may still take to arrive (a process it left behind
// may hold the pipes open).
constexpr std::chrono::milliseconds kDrainAfterExit{500};

thread_local std::string failure_text;

// How long ending a broken shared connection may take.
constexpr std::chrono::milliseconds kEndSharingLimit{2000};

// Calls that could share one ssh connection but do not (its directory is another user's, or
// others may enter it) are slower and each asks ssh anew: one line says so, once per run.
void tell_no_sharing(const remote_settings& settings) {
  static std::atomic<bool> told{false};
  if (settings.no_sharing_reason.empty() || told.exchange(true)) return;
  std::fprintf(stderr, "ssh calls do not share a connection (%s); each call connects anew\n",
               settings.no_sharing_reason.c_str());
}

bool computer_char_allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr(".-_@:", c) != nullptr;
}

bool is_control(char c) {
  auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

std::string shown_char(char c) {
  if (!is_control(c)) return std::string("'") + c + "'";
  static const char hex[] = "0123456789ABCDEF";
  auto u = static_cast<unsigned char>(c);
  return std::string("the byte 0x") + hex[u >> 4] + hex[u & 15];
}

// The last non-empty line of what ssh said, for messages.
std::string last_line(const std::string& text) {
  std::size_t end = text.find_last_not_of("\r\n");
  if (end == std::string::npos) return {};
  std::size_t start = text.find_last_of('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end + 1 - (start == std::string::npos ? 0 : start + 1));
}

// One ssh process with its three standard streams, ended with everything it started when it
// is not done in time.
class ssh_process {
 public:
  ~ssh_process() { kill_group(); }

  // 0, or the errno of the failure to start it.
  int start(const std::vector<std::string>& argv) {
    int in[2], out[2], err[2];
    // A socket for its input: we write with MSG_NOSIGNAL, so an ssh that has gone gives EPIPE
    // and not a signal.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return errno;
    unique_fd in_ours(in[0]), in_theirs(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0) return errno;
    unique_fd out_ours(out[0]), out_theirs(out[1]);
    if (::pipe2(err, O_CLOEXEC) != 0) return errno;
    unique_fd err_ours(err[0]), err_theirs(err[1]);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&actions, in_theirs.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, out_theirs.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err_theirs.get(), 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A process group of its own, so that a call out of time ends ssh and whatever it started
    // (a proxy command); the signals the caller blocks or ignores are not passed on.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int r = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (r != 0) return r;
    pid_ = pid;
    in_ = std::move(in_ours);
    out_ = std::move(out_ours);
    err_ = std::move(err_ours);
    ::fcntl(in_.get(), F_SETFL, O_NONBLOCK);
    return 0;
  }

  enum class outcome { ended, out_of_time, stopped };

  // Feeds `input`, collects the output and waits for the end, within the deadline; until the
  // first byte of output has come, within `answer_deadline` as well.
  outcome run(std::string_view input, std::chrono::steady_clock::time_point deadline,
              std::chrono::steady_clock::time_point answer_deadline,
              const std::atomic<bool>* stop, std::string& out, std::string& err) {
    std::size_t written = 0;
    if (input.empty()) in_.reset();
    std::chrono::steady_clock::time_point ended_at{};
    for (;;) {
      if (!exited_ && reap(false) && ended_at == std::chrono::steady_clock::time_point{}) {
        ended_at = std::chrono::steady_clock::now();
      }
      const bool streams_open = out_.valid() || err_.valid();
      if (exited_ &&
          (!streams_open || std::chrono::steady_clock::now() - ended_at >= kDrainAfterExit)) {
        return outcome::ended;
      }
      if (stop != nullptr && stop->load()) return outcome::stopped;
      auto now = std::chrono::steady_clock::now();
      const auto until = out.empty() ? std::min(deadline, answer_deadline) : deadline;
      if (now >= until) return outcome::out_of_time;
      auto wait = std::min<std::chrono::milliseconds>(
          kStopCheck, std::chrono::duration_cast<std::chrono::milliseconds>(until - now) +
                          std::chrono::milliseconds(1));
      pollfd fds[3];
      nfds_t n = 0;
      int in_at = -1, out_at = -1, err_at = -1;
      if (in_.valid()) {
        in_at = static_cast<int>(n);
        fds[n++] = {in_.get(), POLLOUT, 0};
      }
      if (out_.valid()) {
        out_at = static_cast<int>(n);
        fds[n++] = {out_.get(), POLLIN, 0};
      }
      if (err_.valid()) {
        err_at = static_cast<int>(n);
        fds[n++] = {err_.get(), POLLIN, 0};
      }
      int ready = ::poll(fds, n, static_cast<int>(wait.count()));
      if (ready < 0 && errno != EINTR) return outcome::out_of_time;
      if (ready <= 0) continue;
      if (in_at >= 0 && fds[in_at].revents != 0) feed(input, written);
      if (out_at >= 0 && fds[out_at].revents != 0) collect(out_, out, kMaxRemoteOutput);
      if (err_at >= 0 && fds[err_at].revents != 0) collect(err_, err, kMaxErrorOutput);
    }
  }

  // Ends the process group at once and reaps ssh.
  void kill_group() {
    if (pid_ <= 0 || exited_) return;
    ::kill(-pid_, SIGKILL);
    reap(true);
  }

  int exit_status() const { return status_; }

 private:
  void feed(std::string_view input, std::size_t& written) {
    ssize_t n = ::send(in_.get(), input.data() + written, input.size() - written,
                       MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) written += static_cast<std::size_t>(n);
    if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in_.reset();
  }

  static void collect(unique_fd& fd, std::string& text, std::size_t limit) {
    char buf[8192];
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      fd.reset();
      return;
    }
    std::size_t room = limit > text.size() ? limit - text.size() : 0;
    text.append(buf, std::min(room, static_cast<std::size_t>(n)));
  }

  bool reap(bool block) {
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r != pid_) return false;
    exited_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
  unique_fd in_, out_, err_;
};

std::string seconds_text(std::chrono::milliseconds limit) {
  auto ms = limit.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " seconds";
  return std::to_string(ms) + " ms";
}

}  // namespace

std::string computer_name(std::string_view typed) {
  while (!typed.empty() && typed.front() == '\\') typed.remove_prefix(1);
  return std::string(typed);
}

bool is_remote_computer(std::string_view name) { return !is_local_computer(name); }

std::string remote_computer_problem(std::string_view computer) {
  const std::string name(computer);
  if (computer.empty()) return "no computer name given";
  if (computer.size() > kMaxComputerName) {
    return "the computer name is longer than " + std::to_string(kMaxComputerName) +
           " characters";
  }
  if (computer.front() == '-') return "the computer name '" + name + "' begins with '-'";
  // ssh takes the host from after the last '@' ("user@host"); there it must not read as an
  // option either.
  const std::size_t at = computer.rfind('@');
  if (at != std::string_view::npos && at + 1 < computer.size() && computer[at + 1] == '-') {
    return "the host part of the computer name '" + name + "' begins with '-'";
  }
  for (char c : computer) {
    if (!computer_char_allowed(c)) {
      return "the computer name '" + (is_control(c) ? std::string("...") : name) + "' holds " +
             shown_char(c) + ", which a computer name cannot hold";
    }
  }
  return {};
}

std::string shell_word(std::string_view text) {
  std::string word = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\' || c == '!') {
      // Outside the quotes, escaped with a backslash: every login shell reads that alike,
      // while fish takes "\'" inside single quotes for a quote and csh expands '!' there.
      word += "'\\";
      word += c;
      word += '\'';
    } else {
      word += c;
    }
  }
  word += '\'';
  return word;
}

std::vector<std::string> remote_command_line(const remote_settings& settings,
                                             std::string_view computer,
                                             const std::vector<std::string>& words,
                                             std::string& problem) {
  problem = remote_computer_problem(computer);
  if (!problem.empty()) return {};
  std::string command = shell_word(settings.zubsc);
  for (const auto& word : words) {
    auto bad = std::find_if(word.begin(), word.end(), is_control);
    if (bad != word.end()) {
      problem = "an argument for " + std::string(computer) + " holds " + shown_char(*bad) +
                ", which cannot be carried to another computer";
      return {};
    }
    command += ' ';
    command += shell_word(word);
  }
  std::vector<std::string> argv = settings.ssh_command;
  if (!settings.sharing_dir.empty()) {
    for (auto& option : connection_sharing_options(settings.sharing_dir)) {
      argv.push_back(std::move(option));
    }
  }
  argv.emplace_back("--");
  argv.emplace_back(computer);
  argv.push_back(std::move(command));
  return argv;
}

namespace {

// The limits of one call: the whole call's, and the first answer's (no earlier than the
// whole call's when the call has none of its own for it).
struct call_limits {
  std::chrono::milliseconds limit;
  std::chrono::milliseconds answer_limit;
  std::chrono::steady_clock::time_point deadline;
  std::chrono::steady_clock::time_point answer_deadline;

  call_limits(std::chrono::milliseconds whole, std::chrono::milliseconds answer)
      : limit(whole),
        answer_limit(answer > std::chrono::milliseconds::zero() ? std::min(answer, whole) : whole),
        deadline(std::chrono::steady_clock::now() + limit),
        answer_deadline(deadline - limit + answer_limit) {}
};

// One ssh run of the command line within the limits; the result's error and failure_text say
// how it ended when it did not reach the other computer's zubsc.
remote_run_result run_ssh(const std::vector<std::string>& argv, const std::string& computer,
                          const std::string& zubsc, std::string_view input,
                          const call_limits& limits, const std::atomic<bool>* stop) {
  remote_run_result result;
  ssh_process ssh;
  if (int err = ssh.start(argv); err != 0) {
    failure_text = "cannot reach " + computer + ": cannot run " + argv[0] + ": " +
                   std::strerror(err);
    result.error = ERROR_BAD_NETPATH;
    return result;
  }
  auto outcome =
      ssh.run(input, limits.deadline, limits.answer_deadline, stop, result.out, result.err);
  if (outcome != ssh_process::outcome::ended) {
    ssh.kill_group();
    const auto ran_out = result.out.empty() ? limits.answer_limit : limits.limit;
    failure_text = outcome == ssh_process::outcome::stopped
                       ? "the call to " + computer + " was stopped"
                       : "cannot reach " + computer + ": no answer within " + seconds_text(ran_out);
    result.error = ERROR_BAD_NETPATH;
    return result;
  }
  result.exit_status = ssh.exit_status();
  const std::string said = last_line(result.err);
  switch (result.exit_status) {
    case 255:
      failure_text = "cannot reach " + computer + (said.empty() ? "" : ": " + said);
      result.error = ERROR_BAD_NETPATH;
      break;
    case 126:
    case 127:
      failure_text = "cannot run " + zubsc + " on " + computer +
                     (said.empty() ? "" : ": " + said);
      result.error = ERROR_BAD_NETPATH;
      break;
    default:
      if (result.exit_status > 128) {
        failure_text = "the call to " + computer + " ended with signal " +
                       std::to_string(result.exit_status - 128);
        result.error = ERROR_BAD_NETPATH;
      }
      break;
  }
  return result;
}

// Asks the shared connection to the computer to end; true when there was one that did.
bool end_shared_connection(const remote_settings& settings, const std::string& computer,
                           std::chrono::steady_clock::time_point deadline) {
  std::vector<std::string> argv = settings.ssh_command;
  for (auto& option : connection_sharing_options(settings.sharing_dir)) {
    argv.push_back(std::move(option));
  }
  for (const char* word : {"-O", "exit", "--"}) argv.emplace_back(word);
  argv.push_back(computer);
  ssh_process ssh;
  if (ssh.start(argv) != 0) return false;
  std::string out, err;
  deadline = std::min(deadline, std::chrono::steady_clock::now() + kEndSharingLimit);
  if (ssh.run({}, deadline, deadline, nullptr, out, err) != ssh_process::outcome::ended) {
    return false;
  }
  return ssh.exit_status() == 0;
}

}  // namespace

remote_run_result remote_run(std::string_view typed_computer,
                             const std::vector<std::string>& words, std::string_view input,
                             std::chrono::milliseconds limit, const std::atomic<bool>* stop,
                             std::chrono::milliseconds answer_limit) {
  failure_text.clear();
  const std::string computer = computer_name(typed_computer);
  const remote_settings settings = read_remote_settings();
  tell_no_sharing(settings);
  std::string problem;
  std::vector<std::string> argv = remote_command_line(settings, computer, words, problem);
  if (argv.empty()) {
    failure_text = problem;
    remote_run_result result;
    result.error = ERROR_INVALID_NAME;
    return result;
  }
  const call_limits limits(limit, answer_limit);
  remote_run_result result = run_ssh(argv, computer, settings.zubsc, input, limits, stop);
  // ssh gives up on a dead shared socket by itself and connects anew; a shared connection
  // that is still there but no longer carries calls is ended here and the call made once more.
  if (result.exit_status == 255 && !settings.sharing_dir.empty() &&
      end_shared_connection(settings, computer, limits.deadline) &&
      std::chrono::steady_clock::now() < limits.deadline) {
    failure_text.clear();
    result = run_ssh(argv, computer, settings.zubsc, input, limits, stop);
  }
  return result;
}

remote_reply remote_call(std::string_view computer, const std::vector<std::string>& words,
                         std::string_view input, std::chrono::milliseconds limit,
                         const std::atomic<bool>* stop) {
  remote_reply reply;
  remote_run_result run = remote_run(computer, words, input, limit, stop);
  if (run.error != ERROR_SUCCESS) {
    reply.code = run.error;
    return reply;
  }
  const std::string name = computer_name(computer);
  const std::string verb = words.empty() ? std::string() : words.front();
  const std::string said = last_line(run.err);
  if (run.exit_status == 2) {
    failure_text = "the zubsc on " + name + " does not take '" + verb + "'" +
                   (said.empty() ? "" : ": " + said);
    reply.code = ERROR_NOT_SUPPORTED;
    return reply;
  }
  if (!parse_remote_reply(run.out, reply)) {
    failure_text = "the zubsc on " + name + " gave no answer to '" + verb + "' (exit status " +
                   std::to_string(run.exit_status) + ")" + (said.empty() ? "" : ": " + said);
    reply = remote_reply{ERROR_INVALID_DATA, {}};
  }
  return reply;
}

std::string remote_failure_text() { return failure_text; }

std::string remote_error_text(DWORD code) {
  switch (code) {
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_NAME:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_DATA:
      if (!failure_text.empty()) return failure_text;
      break;
    default: break;
  }
  return win32_error_text(code);
}

std::string format_remote_reply(DWORD code, const std::vector<std::string>& fields) {
  std::string text = std::to_string(code) + "\n";
  for (const auto& field : fields) {
    text += encode_field_text(field);
    text += '\n';
  }
  return text;
}

bool parse_remote_reply(std::string_view text, remote_reply& reply) {
  reply = remote_reply{};
  if (text.empty() || text.back() != '\n') return false;
  std::size_t nl = text.find('\n');
  if (!parse_decimal_field(text.substr(0, nl), reply.code)) return false;
  std::size_t pos = nl + 1;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string field;
    if (!decode_field_text(text.substr(pos, end - pos), field)) return false;
    reply.fields.push_back(std::move(field));
    pos = end + 1;
  }
  return true;
}

}  // namespace zub
