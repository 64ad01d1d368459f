#include "platform/namedpipe.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/zubroot.h"

namespace zub {

namespace {

constexpr std::string_view kLocalPipePrefix = "\\\\.\\pipe\\";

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

}  // namespace

std::string pipe_short_name(std::string_view pipe_name) {
  if (pipe_name.substr(0, kLocalPipePrefix.size()) == kLocalPipePrefix) {
    pipe_name.remove_prefix(kLocalPipePrefix.size());
  }
  return std::string(pipe_name);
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
  return err == ECONNRESET ? static_cast<DWORD>(ERROR_SUCCESS) : pipe_error(err);
}

pipe_server::~pipe_server() { close(); }

DWORD pipe_server::create(std::string_view pipe_name, const options& opts) {
  std::string file = socket_file_name(pipe_short_name(pipe_name));
  if (file.empty()) return ERROR_INVALID_NAME;
  std::string dir = pipe_directory();
  if (int err = make_directories(dir, 0755); err != 0) return win32_from_errno(err);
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
    int w = wait_fd(listener_.get(), POLLIN, -1, wake_.get());
    if (w == 2 || closed_) return ERROR_OPERATION_ABORTED;
    if (w < 0) return win32_from_errno(errno);
    unique_fd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer.valid()) {
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      return win32_from_errno(errno);
    }
    if (opts_.administrators_only && !peer_is_administrator(peer.get())) {
      return ERROR_ACCESS_DENIED;
    }
    client = pipe_connection(std::move(peer), opts_.timeout_ms);
    return ERROR_SUCCESS;
  }
}

void pipe_server::close() {
  if (closed_.exchange(true)) return;
  if (wake_.valid()) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
  }
  if (!file_.empty()) ::unlink(socket_path().c_str());
}

DWORD pipe_open(std::string_view pipe_name, int wait_ms, pipe_connection& conn, int timeout_ms) {
  std::string file = socket_file_name(pipe_short_name(pipe_name));
  if (file.empty()) return ERROR_INVALID_NAME;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    unique_fd sock;
    int err = unix_connect(pipe_directory(), file, sock);
    if (err == 0) {
      conn = pipe_connection(std::move(sock), timeout_ms);
      return ERROR_SUCCESS;
    }
    if (err == ENOENT || err == ECONNREFUSED) return ERROR_FILE_NOT_FOUND;
    if (err != EAGAIN) return win32_from_errno(err);
    if (std::chrono::steady_clock::now() >= deadline) return ERROR_PIPE_BUSY;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace zub
