/*
 * Carries text over Unix sockets that are addressed by Windows pipe names. A name is split into
 * computer and short name; a local one becomes a socket file in the pipe directory, and whole
 * reads from another computer go through remote_pipes_read. A server is created once, then hands
 * out one connection for each call of connect until close wakes it. Clients either open a
 * connection and talk over it, or read everything until the server closes, under deadlines and a
 * stop flag.
 */
#include "platform/namedpipe.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/remote.h"
#include "platform/remote_ops.h"
#include "platform/zubroot.h"

namespace zub {

namespace {

constexpr std::string_view kPipeFolder = "\\pipe\\";
constexpr std::string_view kLocalPipePrefix = "\\\\.\\pipe\\";
// How often a whole read looks at its stop flag.
constexpr int kStopCheckMs = 50;
constexpr int kBusyRetryMs = 20;

// The cases named here get pipe results of their own, and the rest take the general mapping. EPIPE
// and ECONNRESET both mean that the other end has gone.
DWORD pipe_error(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ETIMEDOUT: return ERROR_SEM_TIMEOUT;
    case EPIPE:
    case ECONNRESET: return ERROR_NO_DATA;
    case EMSGSIZE: return ERROR_MORE_DATA;
    default: return win32_from_errno(err);
  }
}

bool stopped(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

using steady = std::chrono::steady_clock;

// Rounds down and never goes below zero: 5.4 ms left gives 5, and a deadline that has passed gives
// 0.
int ms_left(steady::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Connects to the pipe's socket, trying a busy one again until the deadline or the stop.
DWORD connect_until(const std::string& file, steady::time_point deadline,
                    const std::atomic<bool>* stop, unique_fd& sock) {
  for (;;) {
    // The attempt comes before the look at the clock, so even a deadline already reached gets one
    // try. A missing socket file and one nobody listens on both mean that there is no server; only
    // EAGAIN, a full queue, is worth waiting for.
    int err = unix_connect(pipe_directory(), file, sock);
    if (err == 0) return ERROR_SUCCESS;
    if (err == ENOENT || err == ECONNREFUSED) return ERROR_FILE_NOT_FOUND;
    if (err != EAGAIN) return win32_from_errno(err);
    if (stopped(stop)) return ERROR_OPERATION_ABORTED;
    if (steady::now() >= deadline) return ERROR_PIPE_BUSY;
    // The extra millisecond makes up for the rounding in ms_left: with 5.4 ms left it sleeps 6 ms,
    // wakes past the deadline and makes one last attempt.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::min(kBusyRetryMs, ms_left(deadline) + 1)));
  }
}

// Reads until the server closes, within the deadline, looking at the stop flag as it waits.
DWORD read_until_closed(int fd, steady::time_point deadline, const std::atomic<bool>* stop,
                        std::string& text) {
  char buf[4096];
  for (;;) {
    if (stopped(stop)) return ERROR_OPERATION_ABORTED;
    int left = ms_left(deadline);
    if (left == 0) return ERROR_SEM_TIMEOUT;
    // Waits in slices so that the stop flag is seen soon: 120 ms left is waited as about 50, 50
    // and 20. A slice that ends without data goes round the loop, where stop and deadline are
    // checked again.
    int w = wait_fd(fd, POLLIN, std::min(left, kStopCheckMs));
    if (w < 0 && errno != EINTR) return win32_from_errno(errno);
    if (w != 1) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A reset also means that the server has closed, so what came before it counts as the whole
    // text.
    if (n < 0 && errno == ECONNRESET) return ERROR_SUCCESS;
    if (n < 0) return win32_from_errno(errno);
    if (n == 0) return ERROR_SUCCESS;
    // Checked before appending, so the text never grows past the limit. On this and the other
    // errors, what was read so far stays in text.
    if (text.size() + static_cast<std::size_t>(n) > kMaxPipeText) return ERROR_MORE_DATA;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

void split_pipe_name(std::string_view pipe_name, std::string& computer, std::string& short_name) {
  // assign(count, char) rather than = "." : GCC 12 at -O2 takes the literal's copy for one
  // that may overlap the string's own buffer and warns (-Wrestrict).
  computer.assign(1, '.');
  short_name.assign(pipe_name);
  if (pipe_name.substr(0, 2) != "\\\\") return;
  std::string_view rest = pipe_name.substr(2);
  auto folder = rest.find(kPipeFolder);
  if (folder == std::string_view::npos || folder == 0) return;
  computer = std::string(rest.substr(0, folder));
  short_name = std::string(rest.substr(folder + kPipeFolder.size()));
}

// Another computer's pipe name comes back whole, with its computer part.
std::string pipe_short_name(std::string_view pipe_name) {
  std::string computer, name;
  split_pipe_name(pipe_name, computer, name);
  return is_local_computer(computer) ? name : std::string(pipe_name);
}

std::string pipe_directory() { return zub_root_path("run/pipe"); }

DWORD pipe_connection::write(std::string_view data) {
  if (!fd_.valid()) return ERROR_PIPE_NOT_CONNECTED;
  return pipe_error(send_all(fd_.get(), data, timeout_ms_));
}

DWORD pipe_connection::read_to_end(std::string& out, std::size_t limit) {
  if (!fd_.valid()) return ERROR_PIPE_NOT_CONNECTED;
  out.clear();
  int err = recv_to_end(fd_.get(), out, limit, timeout_ms_);
  // A reset is taken as the end of the text here, before pipe_error would turn it into
  // ERROR_NO_DATA.
  return err == ECONNRESET ? static_cast<DWORD>(ERROR_SUCCESS) : pipe_error(err);
}

pipe_server::~pipe_server() { close(); }

DWORD pipe_server::create(std::string_view pipe_name, const options& opts) {
  std::string file = socket_file_name(pipe_short_name(pipe_name));
  if (file.empty()) return ERROR_INVALID_NAME;
  std::string dir = pipe_directory();
  if (int err = make_directories(dir, 0755); err != 0) return win32_from_errno(err);
  // Made before the listener, so that a failure here leaves no socket file behind. The members are
  // set only after every step has succeeded; a failed create leaves the server as it was.
  unique_fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return win32_from_errno(errno);
  unique_fd listener;
  // Backlog 0: the client being served plus one waiting; any more find the pipe busy.
  int err = unix_listen(dir, file, 0600, 0, listener);
  if (err == EADDRINUSE) return ERROR_PIPE_BUSY;
  if (err != 0) return win32_from_errno(err);
  listener_ = std::move(listener);
  wake_ = std::move(wake);
  opts_ = opts;
  dir_ = dir;
  file_ = file;
  closed_ = false;
  return ERROR_SUCCESS;
}

DWORD pipe_server::connect(pipe_connection& client) {
  if (!listener_.valid()) return ERROR_INVALID_HANDLE;
  for (;;) {
    if (closed_) return ERROR_OPERATION_ABORTED;
    // Waits without a time limit; only a client, an error or the wake descriptor, reported as 2,
    // ends it.
    int w = wait_fd(listener_.get(), POLLIN, -1, wake_.get());
    if (w == 2 || closed_) return ERROR_OPERATION_ABORTED;
    if (w < 0) return win32_from_errno(errno);
    unique_fd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer.valid()) {
      // A client that gave up before it was accepted is no error of the server's, so the wait goes
      // on.
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      return win32_from_errno(errno);
    }
    // The refused client is dropped and the call returns; the listener stays open, so the caller
    // may call connect again for the next one.
    if (opts_.administrators_only && !peer_is_administrator(peer.get())) {
      return ERROR_ACCESS_DENIED;
    }
    client = pipe_connection(std::move(peer), opts_.timeout_ms);
    return ERROR_SUCCESS;
  }
}

void pipe_server::close() {
  // The exchange lets one call do the work, so the destructor may follow an explicit close. The
  // flag is set before the wake is written, so a woken connect finds it set. The descriptors are
  // left open here because another thread may still be waiting on them.
  if (closed_.exchange(true)) return;
  if (wake_.valid()) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
  }
  if (!file_.empty()) ::unlink(socket_path().c_str());
}

DWORD pipe_open(std::string_view pipe_name, int wait_ms, pipe_connection& conn, int timeout_ms) {
  std::string computer, name;
  split_pipe_name(pipe_name, computer, name);
  if (!is_local_computer(computer)) return ERROR_BAD_NETPATH;
  std::string file = socket_file_name(name);
  if (file.empty()) return ERROR_INVALID_NAME;
  unique_fd sock;
  // No stop flag is passed, so a busy pipe holds the caller for up to wait_ms; with 0 there is one
  // attempt.
  DWORD r = connect_until(file, steady::now() + std::chrono::milliseconds(wait_ms), nullptr, sock);
  if (r == ERROR_SUCCESS) conn = pipe_connection(std::move(sock), timeout_ms);
  return r;
}

DWORD pipe_read_all(std::string_view pipe_name, const pipe_read_limits& limits,
                    std::string& text, const std::atomic<bool>* stop) {
  text.clear();
  std::string computer, name;
  split_pipe_name(pipe_name, computer, name);
  if (!is_local_computer(computer)) {
    // One name is asked for, and front() relies on getting an answer for it.
    std::vector<pipe_answer> answers = remote_pipes_read(computer, {name}, stop);
    text = std::move(answers.front().text);
    return answers.front().result;
  }
  std::string file = socket_file_name(name);
  if (file.empty()) return ERROR_INVALID_NAME;
  unique_fd sock;
  // Starts as busy so that the loop is entered; with no rounds allowed, busy is also the result.
  // Each round has its own deadline, so 3 rounds of 200 ms wait about 600 ms, and any result but
  // busy ends them.
  DWORD r = ERROR_PIPE_BUSY;
  for (int round = 0; round < limits.busy_rounds && r == ERROR_PIPE_BUSY; ++round) {
    if (stopped(stop)) return ERROR_OPERATION_ABORTED;
    r = connect_until(file, steady::now() + std::chrono::milliseconds(limits.busy_round_ms), stop,
                      sock);
  }
  if (r != ERROR_SUCCESS) return r;
  // The time for reading starts only now, so waiting for a busy pipe takes nothing from it.
  return read_until_closed(sock.get(), steady::now() + std::chrono::milliseconds(limits.read_ms),
                           stop, text);
}

std::vector<pipe_answer> pipes_read_all(std::string_view computer,
                                        const std::vector<std::string>& names,
                                        const pipe_read_limits& limits,
                                        const std::atomic<bool>* stop) {
  if (!is_local_computer(computer)) return remote_pipes_read(computer_name(computer), names, stop);
  // Answers stand in the order of the names. The pipes are read one after another, each with the
  // full limits, so the waits add up. A failure stays in its own answer, and after a stop the
  // names left over are marked as aborted.
  std::vector<pipe_answer> answers(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (stopped(stop)) {
      answers[i].result = ERROR_OPERATION_ABORTED;
      continue;
    }
    // The full local form is put in front so that the split always finds "." as the computer, even
    // if the name itself begins with two backslashes.
    answers[i].result =
        pipe_read_all(std::string(kLocalPipePrefix) + names[i], limits, answers[i].text, stop);
  }
  return answers;
}

}  // namespace zub
