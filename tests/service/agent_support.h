// Helpers for the agent service tests: temporary directories, child programs with bounded
// waits, loopback servers and clients, certificates made with the openssl command and
// configurations made with czub.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zub::testing {

using namespace std::chrono_literals;
using test::lines_of;
using test::read_file;
using test::temp_dir;
using test::wait_until;
using test::write_file;

struct run_result {
    int status = -1; // exit status, or -1 when it did not end in time or could not start
    std::string out;
    std::string err;
};

// Runs a program with `input` on its standard input and the given extra environment, waits
// at most `limit` (then kills it) and collects its output.
inline run_result run_program(const std::vector<std::string>& args, const std::string& input = "",
                              const std::map<std::string, std::string>& env = {},
                              std::chrono::seconds limit = 60s)
{
    test::child_options options;
    options.input = input;
    for (const auto& [name, value] : env)
        options.environment.push_back(name + "=" + value);
    options.time_limit_seconds = static_cast<int>(limit.count());
    test::child_result r = test::run_child(args, options);
    return {r.exit_code, r.out, r.err};
}

inline sockaddr_in loopback_address(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A port that was free a moment ago (for the agents' configurations, which must name their
// listening port before the agent starts).
inline uint16_t free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback_address(0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// A connected client socket with bounded reads and writes, or -1.
inline int connect_loopback(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a = loopback_address(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool send_all(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads exactly `n` bytes (fewer when the stream ends or a read times out).
inline std::string recv_exact(int fd, size_t n)
{
    std::string data;
    char buf[65536];
    while (data.size() < n) {
        ssize_t r = recv(fd, buf, std::min(sizeof buf, n - data.size()), 0);
        if (r <= 0)
            break;
        data.append(buf, static_cast<size_t>(r));
    }
    return data;
}

// True when the peer ends the stream within the socket's read time limit.
inline bool sees_end_of_stream(int fd)
{
    char c;
    for (;;) {
        ssize_t r = recv(fd, &c, 1, 0);
        if (r == 0)
            return true;
        if (r < 0)
            return errno == ECONNRESET;
    }
}

// A real TCP server on 127.0.0.1 (port 0, read back): echoes every byte back, one thread
// per connection; remembers how many connections it has seen.
class echo_server {
public:
    echo_server()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = loopback_address(0);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 64);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~echo_server()
    {
        stopping_ = true;
        shutdown(fd_, SHUT_RDWR);
        acceptor_.join();
        close(fd_);
        std::lock_guard<std::mutex> hold(mutex_);
        for (int c : clients_)
            shutdown(c, SHUT_RDWR);
        for (auto& t : workers_)
            t.join();
        for (int c : clients_)
            close(c);
    }
    uint16_t port() const { return port_; }
    int connections() const { return accepted_; }

private:
    void accept_loop()
    {
        while (!stopping_) {
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            std::lock_guard<std::mutex> hold(mutex_);
            ++accepted_;
            clients_.push_back(c);
            workers_.emplace_back([c] {
                char buf[65536];
                for (;;) {
                    ssize_t n = recv(c, buf, sizeof buf, 0);
                    if (n <= 0)
                        break;
                    if (!send_all(c, std::string(buf, static_cast<size_t>(n))))
                        break;
                }
                shutdown(c, SHUT_WR);
            });
        }
    }

    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::mutex mutex_;
    std::vector<int> clients_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

inline std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        auto at = text.find(sep, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

} // namespace zub::testing
