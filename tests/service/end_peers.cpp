/*
 * Supplies both ends of a test connection and a byte stream in which position and salt select each
 * byte, so a receiver can check what it got without a copy of what was sent. one_connection_server
 * hands one accepted connection to a callback on its own thread. scripted_ftp_server builds on it:
 * that connection carries the commands, and a second callback gets the data connection.
 * open_ftp_data_connection is the matching client, which goes from login to passive port to data
 * socket. Socket waits in the readers, the sender and the accept loop poll in 200 ms steps, so a
 * deadline or stop flag is noticed soon.
 */
#include "end_peers.h"

#include <cstdio>
#include <regex>

namespace zub::testing {

std::string stream_bytes(std::size_t n, int salt, std::size_t from)
{
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = stream_byte(from + i, salt);
    return bytes;
}

// Compares from position 0, so `bytes` must start where the stream starts. An empty string passes;
// a caller that needs data must check the size as well.
bool stream_prefix(const std::string& bytes, int salt)
{
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] != stream_byte(i, salt))
            return false;
    return true;
}

const char* stream_ended_name(stream_ended how)
{
    switch (how) {
    case stream_ended::clean:
        return "a clean end";
    case stream_ended::reset:
        return "a reset";
    case stream_ended::not_within_bound:
        return "no end within the bound";
    case stream_ended::other_error:
        return "another error";
    }
    return "?";
}

void received::append(const char* data, std::size_t n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_.append(data, n);
    count_ = bytes_.size();
}

std::string received::bytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

// `seconds` bounds the whole read, not the gap between two arrivals. `into.how` is set once, after
// the last append.
void read_to_end(int fd, received& into, int seconds, bool slow)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char buffer[65536];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        // The slow reader takes at most 4096 bytes and then sleeps 1 ms, so a fast sender fills
        // the buffers on the way.
        const ssize_t n = ::recv(fd, buffer, slow ? 4096 : sizeof buffer, 0);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            if (slow)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        into.how = n == 0                ? stream_ended::clean
                   : errno == ECONNRESET ? stream_ended::reset
                                         : stream_ended::other_error;
        return;
    }
    into.how = stream_ended::not_within_bound;
}

bool read_exactly(int fd, std::size_t n, std::string& into, int seconds)
{
    into = test::recv_exact(fd, n, seconds);
    return into.size() == n;
}

void send_stream_until_cut(int fd, int salt, const std::atomic<bool>& stop, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    constexpr std::size_t block = 65536;
    std::size_t sent = 0;
    while (!stop && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        // The block is rebuilt from `sent` each time because a send may take only part of it: if
        // 20000 of 65536 bytes went out, the next block starts at stream position 20000.
        const std::string bytes = stream_bytes(block, salt, sent);
        // POLLOUT promises some room, not room for a whole block; without MSG_DONTWAIT the send
        // could block past `stop` and the deadline. MSG_NOSIGNAL turns a cut connection into an
        // error return instead of a SIGPIPE that would kill the test.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return;
    }
}

void reset_connection(fd_guard& fd)
{
    // Lingering with a zero timeout makes the close send a reset and drop unsent data, where a
    // plain close would end the stream cleanly.
    const linger abortive{1, 0};
    ::setsockopt(fd.fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    fd.reset();
}

bool wait_for(const std::function<bool()>& condition, int seconds)
{
    return wait_until(condition, std::chrono::seconds(seconds));
}

one_connection_server::one_connection_server(std::function<void(int)> serve)
    : serve_(std::move(serve))
{
    // The listener exists before the thread starts, so a client may connect as soon as the
    // constructor returns; the connection queues until it is accepted.
    listener_ = test::loopback_listener(&port_);
    thread_ = std::thread([this] {
        pollfd p{listener_.fd, POLLIN, 0};
        while (!stop_) {
            if (::poll(&p, 1, 200) != 1)
                continue;
            fd_guard connection(::accept(listener_.fd, nullptr, nullptr));
            if (connection.fd >= 0)
                serve_(connection.fd);
            return;
        }
    });
}

one_connection_server::~one_connection_server()
{
    stop_ = true;
    // `stop_` ends only the wait for a connection. Once `serve_` runs, the join lasts until it
    // returns, so a long callback has to watch for stopping itself.
    thread_.join();
}

namespace {

// One line of the control connection, without its CR LF; empty when none came within the
// bound, or when the connection ended (`ended` then says so).
std::string control_line(int fd, std::string& pending, int seconds, bool* ended = nullptr)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (pending.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char buffer[1024];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            if (ended)
                *ended = true;
            return {};
        }
        pending.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t at = pending.find("\r\n");
    if (at == std::string::npos)
        return {};
    std::string line = pending.substr(0, at);
    // What follows the line stays in `pending` for the next call: "USER a" and "PASS b" arriving
    // together give two lines from one recv. The caller must therefore pass the same string for
    // the whole connection.
    pending.erase(0, at + 2);
    return line;
}

bool say(int fd, const std::string& line)
{
    return send_all(fd, line + "\r\n");
}

} // namespace

// The control thread may call `serve_control` before this constructor ends, so `serve_data_` must
// be declared ahead of `control_` to be ready by then.
scripted_ftp_server::scripted_ftp_server(std::function<void(int)> serve_data)
    : serve_data_(std::move(serve_data)), control_([this](int fd) { serve_control(fd); })
{
}

void scripted_ftp_server::serve_control(int control)
{
    fd_guard data_listener;
    std::string pending;
    if (!say(control, "220 scripted server ready"))
        return;
    while (!control_.stopping()) {
        bool ended = false;
        // The one-second bound lets the loop look at `stopping()` again; a timeout gives an empty
        // line without `ended`.
        const std::string line = control_line(control, pending, 1, &ended);
        if (ended)
            return;
        if (line.empty())
            continue;
        const std::string command = line.substr(0, line.find(' '));
        if (command == "USER") {
            say(control, "331 any password");
        } else if (command == "PASS") {
            say(control, "230 logged in");
        } else if (command == "TYPE") {
            say(control, "200 type set");
        } else if (command == "PASV") {
            uint16_t port = 0;
            data_listener = test::loopback_listener(&port);
            char reply[64];
            // The port travels as high and low byte: 50000 is sent as 195,80. The listener is
            // already open, so the client can connect on reading this.
            std::snprintf(reply, sizeof reply, "227 Entering Passive Mode (127,0,0,1,%d,%d)",
                          port >> 8, port & 0xff);
            say(control, reply);
        } else if (command == "RETR" && data_listener.fd >= 0) {
            say(control, "150 data connection follows");
            pollfd p{data_listener.fd, POLLIN, 0};
            if (::poll(&p, 1, 60000) == 1) {
                fd_guard data(::accept(data_listener.fd, nullptr, nullptr));
                if (data.fd >= 0)
                    serve_data_(data.fd);
            }
            say(control, "226 transfer done");
        } else if (command == "QUIT") {
            say(control, "221 goodbye");
            return;
        } else {
            say(control, "502 not here");
        }
    }
}

int open_ftp_data_connection(uint16_t port, fd_guard& control, std::string& failure)
{
    control = fd_guard(test::connect_loopback(port));
    std::string pending;
    auto expect = [&](const std::string& code) {
        const std::string line = control_line(control.fd, pending, 60);
        if (line.rfind(code, 0) == 0)
            return line;
        // An empty return means failure, and `failure` keeps the reply that did not fit, so the
        // chain below stops at the first wrong answer.
        failure = "expected " + code + ", got \"" + line + "\"";
        return std::string();
    };
    if (control.fd < 0 || expect("220").empty() || !say(control.fd, "USER anonymous") ||
        expect("331").empty() || !say(control.fd, "PASS guest") || expect("230").empty() ||
        !say(control.fd, "PASV"))
        return -1;
    const std::string reply = expect("227");
    // The six numbers, with or without brackets around them.
    static const std::regex hostport(R"((\d+),(\d+),(\d+),(\d+),(\d+),(\d+))");
    std::smatch numbers;
    if (!std::regex_search(reply, numbers, hostport)) {
        // A failed `expect("227")` also lands here with an empty reply; its more exact message is
        // kept. `failure` must come in empty for this text to be set.
        if (failure.empty())
            failure = "no address in \"" + reply + "\"";
        return -1;
    }
    // Only the port is used, since the connection goes to loopback whatever address the reply
    // names: 195 and 80 give 195 * 256 + 80 = 50000.
    const int data_port = std::stoi(numbers[5]) * 256 + std::stoi(numbers[6]);
    fd_guard data(test::connect_loopback(data_port));
    if (data.fd < 0 || !say(control.fd, "RETR stream") || expect("150").empty()) {
        if (failure.empty())
            failure = "no data connection to port " + std::to_string(data_port);
        return -1;
    }
    // The caller now owns the data socket and must close it; the control connection stays open in
    // `control`.
    return data.release();
}

} // namespace zub::testing
