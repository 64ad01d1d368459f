// Named pipes.
//
// A pipe "\\.\pipe\NAME" is a Unix domain socket $ZUB_ROOT/run/pipe/<socket_file_name(NAME)>
// of mode 0600. A server limited to administrators answers only peers that run as root or as
// the server's own user (checked with SO_PEERCRED on every connection). Writes and reads have
// time limits, so a reader that stops reading cannot hang the writer. A pipe serves one
// client at a time: one more client waits in the queue, and further ones find the pipe busy
// and retry for as long as they were told to wait.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unixsock.h"
#include "platform/winerror.h"

namespace zub {

// The most a whole read of a pipe takes in; more is ERROR_MORE_DATA.
inline constexpr std::size_t kMaxPipeText = 1u << 20;

// "\\COMPUTER\pipe\NAME" -> COMPUTER (as written) and NAME; a name without that form is
// the pipe NAME of this computer (".").
void split_pipe_name(std::string_view pipe_name, std::string& computer, std::string& short_name);

// "\\.\pipe\NAME" (or this computer's own name in place of ".") -> "NAME"; a name without
// that form is taken as it is.
std::string pipe_short_name(std::string_view pipe_name);

// $ZUB_ROOT/run/pipe
std::string pipe_directory();

// One connected end of a pipe, on either side.
class pipe_connection {
 public:
  pipe_connection() = default;
  pipe_connection(unique_fd fd, int timeout_ms) : fd_(std::move(fd)), timeout_ms_(timeout_ms) {}

  bool connected() const { return fd_.valid(); }
  // Writes all of `data` within the time limit: ERROR_SUCCESS, ERROR_SEM_TIMEOUT, or
  // ERROR_NO_DATA when the other side has gone.
  DWORD write(std::string_view data);
  // Reads until the other side closes (at most `limit` bytes) within the time limit:
  // ERROR_SUCCESS, ERROR_SEM_TIMEOUT or ERROR_MORE_DATA.
  DWORD read_to_end(std::string& out, std::size_t limit = 1 << 20);
  // Closes this end (DisconnectNamedPipe on the server side, CloseHandle on the client side).
  void disconnect() { fd_.reset(); }
  int fd() const { return fd_.get(); }

 private:
  unique_fd fd_;
  int timeout_ms_ = 3000;
};

class pipe_server {
 public:
  struct options {
    bool administrators_only = true;  // answer only root and this process's own user
    int timeout_ms = 3000;            // limit of every read and write on a connection
  };

  pipe_server() = default;
  ~pipe_server();
  pipe_server(const pipe_server&) = delete;
  pipe_server& operator=(const pipe_server&) = delete;

  // Creates the pipe (CreateNamedPipe). ERROR_PIPE_BUSY when a live server already has it,
  // ERROR_INVALID_NAME for an empty name, else the Win32 number of the failure.
  DWORD create(std::string_view pipe_name, const options& opts);
  DWORD create(std::string_view pipe_name) { return create(pipe_name, options{}); }

  // Waits for the next client (ConnectNamedPipe). ERROR_SUCCESS with `client` connected;
  // ERROR_ACCESS_DENIED when a peer that is not an administrator connected (it has been
  // disconnected; wait again); ERROR_OPERATION_ABORTED once close() has been called.
  DWORD connect(pipe_connection& client);

  // Ends the pipe: a pending or later connect() returns ERROR_OPERATION_ABORTED and the pipe's
  // name disappears. Safe from any thread; the descriptors are released by the destructor.
  void close();

  bool is_open() const { return listener_.valid() && !closed_; }
  // The socket file (for tests and diagnostics).
  std::string socket_path() const { return dir_ + "/" + file_; }

 private:
  unique_fd listener_;
  unique_fd wake_;
  std::atomic<bool> closed_{false};
  options opts_;
  std::string dir_;
  std::string file_;
};

// Opens the client end of a pipe of this computer (CreateFile, with WaitNamedPipe's retry): a
// busy pipe is tried again until `wait_ms` has passed (then ERROR_PIPE_BUSY);
// ERROR_FILE_NOT_FOUND when no server has the pipe. Reads and writes of the connection use
// `timeout_ms`. Another computer's pipe is read whole with pipe_read_all (ERROR_BAD_NETPATH).
DWORD pipe_open(std::string_view pipe_name, int wait_ms, pipe_connection& conn,
                int timeout_ms = 3000);

// How long a whole read of a pipe may wait: a busy pipe is waited for in at most
// `busy_rounds` rounds of `busy_round_ms`; then reading until the server closes takes at most
// `read_ms` in all, so a server that connects and never writes cannot hold the reader.
struct pipe_read_limits {
  int busy_rounds = 3;
  int busy_round_ms = 2000;
  int read_ms = 5000;
};

// Reads the whole answer of a pipe of this or another computer ("\\host\pipe\NAME", read
// there by the remote layer within its own limit). Connecting is the request; nothing is
// written. A set `stop` flag ends the wait and the read early (ERROR_OPERATION_ABORTED).
// `text` holds what was read also when the read failed part way (ERROR_SEM_TIMEOUT after
// `read_ms`, ERROR_MORE_DATA past 1 MiB).
DWORD pipe_read_all(std::string_view pipe_name, const pipe_read_limits& limits,
                    std::string& text, const std::atomic<bool>* stop = nullptr);

// One pipe's part of a read of several: what pipe_read_all answered for it, and its text.
struct pipe_answer {
  DWORD result = ERROR_SUCCESS;
  std::string text;
};

// The whole answers of the pipes `names` (short names) of one computer, in the order of the
// names. This computer's are read one after another as pipe_read_all reads them, the stop flag
// looked at before each; another computer's in one call there, where they are read at once,
// each within the remote limits (remote_pipes_read), so a pipe that holds its reader does not
// hold the others. A pipe not read because of the stop flag answers ERROR_OPERATION_ABORTED.
std::vector<pipe_answer> pipes_read_all(std::string_view computer,
                                        const std::vector<std::string>& names,
                                        const pipe_read_limits& limits,
                                        const std::atomic<bool>* stop = nullptr);

}  // namespace zub
