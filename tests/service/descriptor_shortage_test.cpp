// An agent that runs out of descriptors, as the real programs of this build (with its
// sanitizers) run: zubcc and zubss as services in front of an echo server, one of them held to
// one or two descriptors more than it uses. With one, it can accept a connection but not open
// the connection that is to carry it on; with two, it serves one and then cannot accept. Either
// way the clients waiting meanwhile stay queued and are served once descriptors are free
// again: a client whose connection could not be served is reset, none sees an empty clean
// close, and the agent writes one line per pause, not one per client.
#include "agent_tunnel.h"

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/param_name.h"

namespace zub::testing {
namespace {

struct shortage_case {
    const char* name;
    const char* session;  // the agent held short
    int free_descriptors;
};

const shortage_case shortage_cases[] = {
    {"server agent with one descriptor free", server_session, 1},
    {"server agent with two descriptors free", server_session, 2},
    {"client agent with one descriptor free", client_session, 1},
    {"client agent with two descriptors free", client_session, 2},
};

constexpr int client_count = 40;

std::vector<int> open_descriptors(pid_t pid)
{
    std::vector<int> numbers;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        numbers.push_back(std::stoi(entry.path().filename().string()));
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// The descriptor limit under which a process that holds `open` has exactly `free` numbers left
// for new descriptors (a new descriptor takes the lowest free number below the limit).
rlim_t limit_leaving(const std::vector<int>& open, int free)
{
    int limit = 0;
    std::size_t below = 0;  // open descriptors below the limit
    while (limit - static_cast<int>(below) < free) {
        ++limit;  // number limit - 1 now lies below it
        if (below < open.size() && open[below] == limit - 1)
            ++below;
    }
    return static_cast<rlim_t>(limit);
}

// A client program that sends one line and waits for it to come back.
struct waiting_client {
    enum class state { waiting, served, reset, closed_empty, broken };
    fd_guard fd;
    std::string line;
    std::string got;
    state now = state::waiting;
};

// Takes what has come for the clients; true while some still wait.
bool serve_clients(std::vector<waiting_client>& clients, int wait_ms)
{
    std::vector<pollfd> polls;
    for (const waiting_client& c : clients) {
        const bool waiting = c.now == waiting_client::state::waiting;
        polls.push_back({c.fd.fd, static_cast<short>(waiting ? POLLIN : 0), 0});
    }
    ::poll(polls.data(), polls.size(), wait_ms);
    bool waiting = false;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        waiting_client& c = clients[i];
        if (c.now != waiting_client::state::waiting)
            continue;
        if (polls[i].revents != 0) {
            char buffer[256];
            const ssize_t n = ::recv(c.fd.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                c.got.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0)
                c.now = c.got.empty() ? waiting_client::state::closed_empty
                                      : waiting_client::state::broken;
            else if (errno == ECONNRESET)
                c.now = waiting_client::state::reset;
            else if (errno != EAGAIN)
                c.now = waiting_client::state::broken;
            if (c.got == c.line)
                c.now = waiting_client::state::served;
        }
        waiting = waiting || c.now == waiting_client::state::waiting;
    }
    return waiting;
}

class DescriptorShortage : public agent_tunnel, public ::testing::WithParamInterface<shortage_case> {
protected:
    pid_t agent_pid(const std::string& session)
    {
        service_status_record record{};
        return read_status_file(service_name(session), record) == 0 ? record.pid : 0;
    }
};

TEST_P(DescriptorShortage, QueuedClientsWaitAndAreServedNoneGetsAnEmptyCloseAndTheLogStaysBounded)
{
    const shortage_case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_both());
    fd_guard warm_up(open_through_tunnel());
    warm_up.reset();
    const pid_t pid = agent_pid(c.session);
    ASSERT_GT(pid, 0);
    // Once the first connection is gone, the agent holds what it holds for good.
    std::vector<int> in_use;
    ASSERT_TRUE(wait_until([&] {
        const std::vector<int> before = open_descriptors(pid);
        std::this_thread::sleep_for(200ms);
        in_use = open_descriptors(pid);
        return in_use == before && !logged("DISCONNECT session: " + std::string(c.session)).empty();
    }, 30s));
    rlimit original{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &original), 0);
    const rlimit short_limit{limit_leaving(in_use, c.free_descriptors), original.rlim_max};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &short_limit, nullptr), 0);
    const std::size_t lines_before = events().size();

    std::vector<waiting_client> clients(client_count);
    for (int i = 0; i < client_count; ++i) {
        waiting_client& client = clients[i];
        client.fd = fd_guard(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in agent = loopback(client_port_);
        ASSERT_EQ(::connect(client.fd.fd, reinterpret_cast<sockaddr*>(&agent), sizeof agent), 0);
        client.line = "client " + std::to_string(i) + " says hello\n";
        // A client the agent has taken and reset already cannot send.
        if (!send_all(client.fd.fd, client.line))
            client.now = errno == ECONNRESET || errno == EPIPE ? waiting_client::state::reset
                                                               : waiting_client::state::broken;
    }
    const auto short_since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - short_since < 4s)
        serve_clients(clients, 100);
    const double short_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - short_since).count();
    const std::vector<event_line> all_lines = events();
    const std::vector<event_line> while_short(all_lines.begin() + static_cast<long>(lines_before),
                                              all_lines.end());

    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &original, nullptr), 0);
    EXPECT_TRUE(wait_until([&] { return !serve_clients(clients, 100); }, 120s)) << event_log_text();

    int served = 0, reset = 0;
    for (const waiting_client& client : clients) {
        SCOPED_TRACE(client.line);
        EXPECT_NE(client.now, waiting_client::state::closed_empty)
            << "an empty clean close tells the client nothing went wrong";
        EXPECT_NE(client.now, waiting_client::state::broken) << client.got;
        served += client.now == waiting_client::state::served;
        reset += client.now == waiting_client::state::reset;
    }
    EXPECT_EQ(served + reset, client_count);
    // Only the connection the agent had taken when the shortage showed is reset; the rest
    // waited in the queue.
    EXPECT_LE(reset, static_cast<int>(short_seconds) + 2);
    EXPECT_GE(served, client_count - static_cast<int>(short_seconds) - 2);

    // One line per pause, each with its count; no line for each client.
    int pauses = 0;
    for (const event_line& e : while_short) {
        if (e.text.find("; not accepting for 1 s") != std::string::npos)
            ++pauses;
        EXPECT_EQ(e.text.find("unable to create socket"), std::string::npos) << e.text;
    }
    EXPECT_GE(pauses, 1) << event_log_text();
    EXPECT_LE(pauses, static_cast<int>(short_seconds) + 2) << event_log_text();
    EXPECT_EQ(::kill(pid, 0), 0) << "the agent did not survive the shortage";
    EXPECT_EQ(agent_pid(c.session), pid);
}

INSTANTIATE_TEST_SUITE_P(Table, DescriptorShortage, ::testing::ValuesIn(shortage_cases),
                         test::param_name());

} // namespace
} // namespace zub::testing
