// Ten thousand connections through the real agents: zubcc and zubss as services, an echo
// server in a process of its own behind them, and every connection carrying bytes of its
// own that must come back exactly. A lost or misdirected event in either agent's loop shows
// as a connection that never completes or bytes that come back wrong.
#include "agent_world.h"

#include <sys/epoll.h>
#include <sys/resource.h>

#include <iostream>

namespace zub::testing {
namespace {

constexpr char server_session[] = "many_s";
constexpr char client_session[] = "many_c";
constexpr int total_connections = 10000;
// Connections between their connect and their echo at any one time: enough to keep both
// agents busy, few enough that no listener's queue overflows.
constexpr int in_flight = 256;
// Fewer than this at once would no longer test an agent with thousands of connections.
constexpr int fewest_at_once = 2000;
// Descriptors a process needs besides those of its connections.
constexpr rlim_t spare_descriptors = 200;

// Raises this process's open-file limit as far as it may (the hard one too, where allowed);
// children started afterwards inherit it. Returns the soft limit reached.
rlim_t raise_open_file_limit(rlim_t wanted)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) {
        rlimit higher{wanted, wanted};
        if (::setrlimit(RLIMIT_NOFILE, &higher) == 0)
            return wanted;
    }
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

// Connection i's bytes: a length between 1 and 3000 and a pattern that names the connection,
// so that bytes of one connection arriving on another do not compare equal.
std::string payload_of(int i)
{
    const size_t length = 1 + (static_cast<size_t>(i) * 7919) % 3000;
    std::string bytes(length, '\0');
    for (size_t k = 0; k < length; ++k)
        bytes[k] = static_cast<char>((i * 131 + static_cast<int>(k) * 7) & 0xff);
    return bytes;
}

// Client connections driven by one epoll loop: each connects, sends its payload once
// connected and is complete when the same bytes came back. Complete connections stay open.
class connection_crowd {
public:
    explicit connection_crowd(uint16_t port) : port_(port), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}
    ~connection_crowd()
    {
        close_all();
        ::close(epoll_);
    }

    // Opens connections first to first + count - 1 (at most in_flight unfinished at a time)
    // and waits until all are complete, or one failed, or nothing moved for a minute.
    bool run_wave(int first, int count)
    {
        int next = first;
        const int end = first + count;
        auto last_progress = std::chrono::steady_clock::now();
        std::vector<epoll_event> events(512);
        while (complete_in_wave_ < count && failures_.empty()) {
            while (next < end && unfinished_ < in_flight)
                if (!open(next++))
                    return false;
            const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 1000);
            for (int i = 0; i < n; ++i)
                if (serve(static_cast<int>(events[i].data.u32), events[i].events))
                    last_progress = std::chrono::steady_clock::now();
            if (std::chrono::steady_clock::now() - last_progress > 60s) {
                failures_.push_back("nothing moved for a minute: " + std::to_string(complete_in_wave_) +
                                    " of " + std::to_string(count) + " complete, " +
                                    std::to_string(unfinished_) + " unfinished");
            }
        }
        return failures_.empty();
    }

    void close_all()
    {
        for (auto& [index, c] : connections_)
            ::close(c.fd);
        connections_.clear();
        complete_in_wave_ = 0;
    }

    int complete_total() const { return complete_total_; }
    const std::vector<std::string>& failures() const { return failures_; }

private:
    struct client {
        int fd = -1;
        std::string expected;
        size_t sent = 0;
        std::string got;
    };

    bool open(int index)
    {
        client c;
        c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (c.fd < 0) {
            failures_.push_back("socket: " + std::string(std::strerror(errno)));
            return false;
        }
        sockaddr_in target = loopback(port_);
        if (::connect(c.fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 &&
            errno != EINPROGRESS) {
            failures_.push_back("connect: " + std::string(std::strerror(errno)));
            ::close(c.fd);
            return false;
        }
        c.expected = payload_of(index);
        epoll_event e{};
        e.events = EPOLLOUT | EPOLLIN;
        e.data.u32 = static_cast<uint32_t>(index);
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &e);
        connections_.emplace(index, std::move(c));
        ++unfinished_;
        return true;
    }

    // One readiness report; true when it moved the connection on.
    bool serve(int index, uint32_t events)
    {
        client& c = connections_.at(index);
        bool moved = false;
        if (c.sent < c.expected.size() && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
            ssize_t n = ::send(c.fd, c.expected.data() + c.sent, c.expected.size() - c.sent,
                               MSG_NOSIGNAL);
            if (n > 0) {
                c.sent += static_cast<size_t>(n);
                moved = true;
            } else if (n < 0 && errno != EAGAIN) {
                return fail(index, "send: " + std::string(std::strerror(errno)));
            }
        }
        if (events & (EPOLLIN | EPOLLERR | EPOLLHUP)) {
            char buffer[4096];
            ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                c.got.append(buffer, static_cast<size_t>(n));
                moved = true;
            } else if (n == 0 || errno != EAGAIN) {
                return fail(index, n == 0 ? "closed before its echo"
                                          : "recv: " + std::string(std::strerror(errno)));
            }
        }
        if (c.got.size() > c.expected.size() ||
            c.got.compare(0, std::string::npos, c.expected, 0, c.got.size()) != 0)
            return fail(index, "bytes differ from what it sent");
        if (c.sent == c.expected.size()) {
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.u32 = static_cast<uint32_t>(index);
            ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &e);
        }
        if (c.got.size() == c.expected.size()) {
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
            --unfinished_;
            ++complete_in_wave_;
            ++complete_total_;
        }
        return moved;
    }

    bool fail(int index, const std::string& what)
    {
        failures_.push_back("connection " + std::to_string(index) + ": " + what);
        return false;
    }

    uint16_t port_;
    int epoll_;
    std::map<int, client> connections_;
    int unfinished_ = 0;
    int complete_in_wave_ = 0;
    int complete_total_ = 0;
    std::vector<std::string> failures_;
};

class many_connections : public agent_world {};

TEST_F(many_connections, ten_thousand_pairs_relay_byte_exact_through_both_agents)
{
    // Each agent holds two descriptors per connection.
    const rlim_t wanted = 2 * static_cast<rlim_t>(total_connections) + spare_descriptors;
    const rlim_t reached = raise_open_file_limit(wanted);
    const int at_once = static_cast<int>(
        std::min<rlim_t>(total_connections, (reached - spare_descriptors) / 2));
    if (at_once < fewest_at_once)
        GTEST_SKIP() << "the open-file limit is " << reached << " and cannot be raised: an agent"
                     << " could hold only " << at_once << " connections; this test needs "
                     << wanted << " descriptors per process";
    if (at_once < total_connections)
        std::cout << "the open-file limit (" << reached << ") lets each agent hold " << at_once
                  << " connections at once; the " << total_connections
                  << " connections go through in waves of that size\n";

    const std::string echo_output = dir_ / "echo.out";
    test::child_process echo({std::string(ZUB_TEST_DIR) + "/zubtestecho"}, echo_output);
    int echo_port = 0;
    ASSERT_TRUE(wait_until([&] {
        return std::sscanf(read_file(echo_output).c_str(), "port %d", &echo_port) == 1;
    }, 30s)) << read_file(echo_output);

    const std::string password = "many password";
    const uint16_t server_port = free_port(), client_port = free_port();
    const std::vector<std::string> options{"-M", "-e", "-j"};
    const std::string server_config =
        make_config("server", password, server_subject, server_session, server_port,
                    static_cast<uint16_t>(echo_port), "/O=Zub Test/CN=client*", options);
    const std::string client_config =
        make_config("client", password, client_subject, client_session, client_port,
                    server_port, "/O=Zub Test/CN=server*", options);
    install(server_session, zubss_program, server_config, password);
    ASSERT_EQ(start(server_session).exit_code, 0) << event_log_text();
    install(client_session, zubcc_program, client_config, password);
    ASSERT_EQ(start(client_session).exit_code, 0) << event_log_text();

    connection_crowd crowd(client_port);
    for (int first = 0; first < total_connections; first += at_once) {
        const int count = std::min(at_once, total_connections - first);
        const bool done = crowd.run_wave(first, count);
        crowd.close_all();
        ASSERT_TRUE(done) << crowd.failures().front() << "\n"
                          << (crowd.failures().size() - 1) << " more failures";
    }
    EXPECT_EQ(crowd.complete_total(), total_connections);
    EXPECT_TRUE(logged("connection broken").empty()) << logged("connection broken").front();
}

} // namespace
} // namespace zub::testing
