// Clients that reset their connection right after connecting, before the agent has even
// accepted it (the agent is stopped meanwhile): the agent takes each one's address from the
// accept, so every line about such a connection names its client, none of them is an error,
// and each connection has its DISCONNECT line.
#include "agent_tunnel.h"

#include <signal.h>

#include "tests/support/param_name.h"

namespace zub::testing {
namespace {

struct early_case {
    const char* name;
    const char* session;  // the agent the clients reach
    bool client_agent;
};

const early_case early_cases[] = {
    {"server agent", server_session, false},
    {"client agent", client_session, true},
};

constexpr int early_clients = 5;

class EarlyResets : public agent_tunnel, public ::testing::WithParamInterface<early_case> {
protected:
    pid_t agent_pid(const std::string& session)
    {
        service_status_record record{};
        return read_status_file(service_name(session), record) == 0 ? record.pid : 0;
    }
};

TEST_P(EarlyResets, EveryLineNamesTheClientAndNoneIsAnError)
{
    const early_case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_both());
    const pid_t pid = agent_pid(c.session);
    ASSERT_GT(pid, 0);
    const uint16_t port = c.client_agent ? client_port_ : server_port_;

    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    std::vector<std::string> clients;
    for (int i = 0; i < early_clients; ++i) {
        fd_guard client(test::connect_loopback(port));
        ASSERT_GE(client.fd, 0);
        clients.push_back("127.0.0.1:" + std::to_string(test::local_port(client.fd)));
        const linger abortive{1, 0};
        ::setsockopt(client.fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }
    ASSERT_EQ(::kill(pid, SIGCONT), 0);

    const std::string disconnect = "DISCONNECT session: " + std::string(c.session) + ", client: ";
    EXPECT_TRUE(wait_until([&] { return logged(disconnect).size() == early_clients; }, 60s))
        << event_log_text();
    for (const std::string& client : clients) {
        SCOPED_TRACE(client);
        EXPECT_EQ(logged(disconnect + client + ",").size(), 1u) << event_log_text();
    }
    for (const event_line& e : events()) {
        if (e.source != "zubd")
            continue;
        EXPECT_NE(e.type, "error") << e.text;
        EXPECT_EQ(e.text.find("client: N/A"), std::string::npos) << e.text;
        EXPECT_EQ(e.text.find("getpeername"), std::string::npos) << e.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, EarlyResets, ::testing::ValuesIn(early_cases), test::param_name());

} // namespace
} // namespace zub::testing
