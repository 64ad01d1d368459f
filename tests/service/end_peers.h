// The two plain sides of a connection through the agents, as the connection-end tests drive
// them: streams whose every byte can be checked, reads that tell a clean end of stream from a
// reset, and a real server (and a small FTP server whose data connections carry the same
// streams) on loopback.
#pragma once

#include "agent_support.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zub::testing {

// Byte i of a stream with this salt: a prefix of it can be told from any other bytes, and the
// two directions of a connection cannot pass for each other.
inline char stream_byte(std::size_t i, int salt) { return static_cast<char>((i * 7 + salt) % 251); }

std::string stream_bytes(std::size_t n, int salt, std::size_t from = 0);

// True when `bytes` are the first bytes of the stream with this salt.
bool stream_prefix(const std::string& bytes, int salt);

// How the stream a side read ended.
enum class stream_ended { clean, reset, not_within_bound, other_error };

const char* stream_ended_name(stream_ended how);

// What one side read, and how its stream ended; filled while it reads, so that another thread
// can follow how much has come.
struct received {
  void append(const char* data, std::size_t n);
  std::size_t size() const { return count_.load(); }
  std::string bytes() const;
  stream_ended how = stream_ended::not_within_bound;

 private:
  mutable std::mutex mutex_;
  std::string bytes_;
  std::atomic<std::size_t> count_{0};
};

// Reads until the stream ends (cleanly or by a reset) or `seconds` pass; `slow` reads small
// pieces with pauses, for a stream that is to be cut while it flows.
void read_to_end(int fd, received& into, int seconds, bool slow = false);

// Reads exactly `n` bytes; false when the stream ended before or the bound ran out.
bool read_exactly(int fd, std::size_t n, std::string& into, int seconds = 60);

// Sends the stream with this salt until `stop` is set or a send fails (the far side cut the
// connection), for at most `seconds`.
void send_stream_until_cut(int fd, int salt, const std::atomic<bool>& stop, int seconds);

// Closes with a reset (a zero linger).
void reset_connection(fd_guard& fd);

// Waits until `condition` holds, for at most `seconds`.
bool wait_for(const std::function<bool()>& condition, int seconds = 60);

// A real server on 127.0.0.1 that runs `serve` on the one connection it accepts, on a thread
// of its own.
class one_connection_server {
public:
    explicit one_connection_server(std::function<void(int)> serve);
    ~one_connection_server();
    uint16_t port() const { return port_; }
    // True once the server is being destroyed: a long `serve` ends then.
    bool stopping() const { return stop_; }

private:
    std::function<void(int)> serve_;
    fd_guard listener_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A small FTP server on 127.0.0.1: it greets, takes any user and password, answers PASV with
// a data port of its own, and for RETR accepts that data connection and runs `serve_data` on
// it, then answers 226; QUIT ends the control connection.
class scripted_ftp_server {
public:
    explicit scripted_ftp_server(std::function<void(int)> serve_data);
    uint16_t port() const { return control_.port(); }

private:
    void serve_control(int control);

    std::function<void(int)> serve_data_;
    one_connection_server control_;  // last: its thread may use what is above
};

// The FTP client's side up to a passive data connection through the agents: logs in on the
// control connection to `port`, asks for PASV, connects to the port the reply names and asks
// for RETR. The data connection, or -1 (with `failure` saying where it stopped).
int open_ftp_data_connection(uint16_t port, fd_guard& control, std::string& failure);

} // namespace zub::testing
