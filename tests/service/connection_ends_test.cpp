// How connections end through the real agents: zubcc and zubss as services, a real server
// (or a small FTP server for the data connections) on loopback, and a client program that
// ends its side in each of the ways people's programs do. Each row says what the client or the
// server does, over which path and TLS version, and what each plain side must see: every byte
// and then a clean end of stream, or a reset where the stream was cut - never a clean end for
// a stream that was cut, nor a lost direction after a half-close.
#include "agent_world.h"
#include "end_peers.h"

#include "tests/support/param_name.h"

#include <signal.h>

#include <algorithm>
#include <regex>
#include <tuple>

namespace zub::testing {
namespace {

constexpr char server_session[] = "ends_s";
constexpr char client_session[] = "ends_c";

constexpr std::size_t upload_size = 1u << 20;    // the client's stream
constexpr std::size_t reply_size = 1u << 20;     // the server's stream
constexpr std::size_t before_reset = 100000;     // what a side sends before it resets
constexpr std::size_t before_kill = 1u << 20;    // what has flowed when an agent is killed
constexpr int client_salt = 1;
constexpr int server_salt = 2;

enum class action {
    client_half_closes,        // sends its stream and shuts down its write side
    server_half_closes_first,  // the server sends its stream and shuts down first
    client_resets,
    server_resets,
    server_agent_killed,       // while the server's stream flows
    client_agent_killed,       // while the client's stream flows
    normal_end,                // request, reply, the client closes, then the server
    idle_cut,                  // the server agent ends an idle connection (-u)
};

// What one plain side must have read of the other side's stream, and how that stream ended.
struct side_sees {
    bool looked_at = false;
    std::size_t bytes = 0;  // all of them: exactly these; a prefix: at least these
    bool prefix = false;
    stream_ended end = stream_ended::clean;
    bool end_looked_at = true;
};

side_sees whole(std::size_t bytes, stream_ended end) { return {true, bytes, false, end, true}; }
side_sees part(std::size_t at_least, stream_ended end) { return {true, at_least, true, end, true}; }
side_sees whole_without_end(std::size_t bytes) { return {true, bytes, false, stream_ended::clean, false}; }
const side_sees not_looked_at{};

enum agents : int { no_agent = 0, client_agent = 1, server_agent = 2, both_agents = 3 };

struct action_case {
    const char* name;
    action what;
    side_sees client;
    side_sees server;
    int cut_logged_by;  // which agents write the warning that the connection was cut
};

const action_case action_cases[] = {
    {"client half-closes", action::client_half_closes,
     whole(reply_size, stream_ended::clean), whole(upload_size, stream_ended::clean), no_agent},
    {"server half-closes first", action::server_half_closes_first,
     whole(reply_size, stream_ended::clean), whole(upload_size, stream_ended::clean), no_agent},
    {"client resets", action::client_resets, not_looked_at,
     whole(before_reset, stream_ended::reset), both_agents},
    {"server resets", action::server_resets, whole(before_reset, stream_ended::reset),
     not_looked_at, both_agents},
    {"server agent killed", action::server_agent_killed, part(before_kill, stream_ended::reset),
     not_looked_at, client_agent},
    {"client agent killed", action::client_agent_killed, not_looked_at,
     part(before_kill, stream_ended::reset), server_agent},
    {"normal end", action::normal_end, whole_without_end(reply_size),
     whole(upload_size, stream_ended::clean), no_agent},
    {"idle cut", action::idle_cut, whole(0, stream_ended::reset), whole(0, stream_ended::reset),
     client_agent},
};

enum class path { plain, ftp_data, http };

struct path_case {
    const char* name;
    path kind;
    const char* protocol;  // the sessions' protocol module; none for a plain tunnel
};

const path_case path_cases[] = {
    {"plain tunnel", path::plain, ""},
    {"FTP data connection", path::ftp_data, "ftp"},
    {"http session", path::http, "http"},
};

struct tls_case {
    const char* name;
    const char* setting;        // for the agents' OpenSSL configuration
    const char* cipher_prefix;  // the negotiated suite's name begins so, or never so ("!")
};

const tls_case tls_cases[] = {
    {"TLS 1.2", "MaxProtocol = TLSv1.2", "!TLS_"},
    {"TLS 1.3", "MinProtocol = TLSv1.3", "TLS_"},
};

// Both sides of one connection: what the client sends first and what the server reads of it
// (an HTTP request head, which the server agent rewrites), and what each side read after it.
struct exchange {
    std::string head;
    std::string head_seen;
    bool head_arrived = false;
    received client_got;
    received server_got;
    std::atomic<bool> client_has_all{false};
    std::atomic<bool> stop_sending{false};
    std::atomic<bool> server_done{false};
};

// The body a client of an http session announces for each action: what it sends after the
// head, or an upload without end when an agent is killed while it flows (as large as a body
// may be without the agent closing the connection after it).
std::size_t announced_body(action what)
{
    switch (what) {
    case action::client_half_closes:
    case action::server_half_closes_first:
    case action::normal_end:
        return upload_size;
    case action::client_resets:
        return before_reset;
    case action::client_agent_killed:
        return (std::size_t{1} << 31) - 1;
    default:
        return 0;
    }
}

void http_heads(action what, exchange& x)
{
    const std::string length = "Content-Length: " + std::to_string(announced_body(what)) + "\r\n\r\n";
    x.head = "POST /stream HTTP/1.1\r\nHost: zub\r\n" + length;
    // The server agent maps the client agent to the name "mapped".
    x.head_seen = "POST /stream HTTP/1.1\r\nAuthorization: Basic bWFwcGVkOm1hcHBlZA==\r\n"
                  "Host: zub\r\n" + length;
}

// The real server's side.
void serve(action what, exchange& x, int fd)
{
    std::string head;
    x.head_arrived = read_exactly(fd, x.head_seen.size(), head) && head == x.head_seen;
    switch (what) {
    case action::client_half_closes:
        read_to_end(fd, x.server_got, 60);
        send_all(fd, stream_bytes(reply_size, server_salt));
        break;
    case action::server_half_closes_first:
        send_all(fd, stream_bytes(reply_size, server_salt));
        ::shutdown(fd, SHUT_WR);
        read_to_end(fd, x.server_got, 60);
        break;
    case action::client_resets:
    case action::idle_cut:
        read_to_end(fd, x.server_got, 60);
        break;
    case action::client_agent_killed:
        read_to_end(fd, x.server_got, 120);
        break;
    case action::server_resets: {
        send_all(fd, stream_bytes(before_reset, server_salt));
        wait_for([&] { return x.client_has_all.load(); });
        const linger abortive{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        break;
    }
    case action::server_agent_killed:
        send_stream_until_cut(fd, server_salt, x.stop_sending, 120);
        break;
    case action::normal_end: {
        std::string upload;
        if (read_exactly(fd, upload_size, upload))
            x.server_got.append(upload.data(), upload.size());
        send_all(fd, stream_bytes(reply_size, server_salt));
        read_to_end(fd, x.server_got, 60);
        break;
    }
    }
    x.server_done = true;
}

// Both agents as services, and what the tests look at in their lines.
class ends_world : public agent_world {
protected:
    // Both agents in front of the real server on `target_port`, with the TLS version of the
    // row between them.
    void start_agents(const path_case& p, const tls_case& tls, uint16_t target_port, bool idle_cut)
    {
        const std::string openssl_conf = dir_ / "openssl.cnf";
        write_file(openssl_conf, std::string("openssl_conf = agents\n[agents]\nssl_conf = ssl\n"
                                             "[ssl]\nsystem_default = versions\n[versions]\n") +
                                     tls.setting + "\n");
        ::setenv("OPENSSL_CONF", openssl_conf.c_str(), 1);
        std::vector<std::string> options{"-M"};
        if (*p.protocol)
            options.insert(options.end(), {"-o", p.protocol});
        std::vector<std::string> server_options = options;
        if (idle_cut)
            server_options.insert(server_options.end(), {"-u", "1"});
        const std::string server_config =
            make_config("server", password_, server_subject, server_session, server_port_,
                        target_port, "/O=Zub Test/CN=client*", server_options);
        const std::string client_config =
            make_config("client", password_, client_subject, client_session, client_port_,
                        server_port_, "/O=Zub Test/CN=server*", options);
        install(server_session, zubss_program, server_config, password_);
        install(client_session, zubcc_program, client_config, password_);
        for (const char* session : {server_session, client_session}) {
            child_result r = start(session);
            ASSERT_EQ(r.exit_code, 0) << r.out << r.err << event_log_text();
        }
    }

    void kill_agent(const std::string& session)
    {
        service_status_record record{};
        ASSERT_EQ(read_status_file(service_name(session), record), 0);
        ASSERT_EQ(::kill(record.pid, SIGKILL), 0);
    }

    // The warning and error lines of one agent's session.
    std::vector<std::string> complaints(const std::string& session)
    {
        std::vector<std::string> found;
        for (const event_line& e : events())
            if (e.source == "zubd" && e.type != "information" &&
                e.text.find("session: " + session) != std::string::npos)
                found.push_back(e.text);
        return found;
    }

    // The cipher an agent's session logged for its first connection.
    std::string negotiated_cipher(const std::string& session)
    {
        static const std::regex cipher(R"(, cipher: ([A-Z0-9_-]{4,}))");
        for (const std::string& line : logged("CONNECT session: " + session + ",")) {
            std::smatch m;
            if (std::regex_search(line, m, cipher))
                return m[1];
        }
        return "";
    }

    const std::string password_ = "ends password";
    uint16_t server_port_ = free_port();
    uint16_t client_port_ = free_port();
};

class ConnectionEnds : public ends_world,
                       public ::testing::WithParamInterface<std::tuple<action_case, path_case, tls_case>> {};

void expect_seen(const char* side, const side_sees& want, const received& got, int salt)
{
    if (!want.looked_at)
        return;
    SCOPED_TRACE(side);
    const std::string bytes = got.bytes();
    if (want.prefix)
        EXPECT_GE(bytes.size(), want.bytes);
    else
        EXPECT_EQ(bytes.size(), want.bytes);
    EXPECT_TRUE(stream_prefix(bytes, salt)) << "the bytes differ from the stream that was sent";
    if (want.end_looked_at) {
        EXPECT_EQ(got.how, want.end) << "the stream ended with " << stream_ended_name(got.how)
                                     << " instead of " << stream_ended_name(want.end);
    }
}

TEST_P(ConnectionEnds, EachPlainSideSeesHowTheOtherEnded)
{
    const auto& [row, way, tls] = GetParam();
    exchange x;
    if (way.kind == path::http)
        http_heads(row.what, x);
    auto serve_row = [&](int fd) { serve(row.what, x, fd); };
    std::unique_ptr<one_connection_server> server;
    std::unique_ptr<scripted_ftp_server> ftp_server;
    uint16_t target_port = 0;
    if (way.kind == path::ftp_data) {
        ftp_server = std::make_unique<scripted_ftp_server>(serve_row);
        target_port = ftp_server->port();
    } else {
        server = std::make_unique<one_connection_server>(serve_row);
        target_port = server->port();
    }
    ASSERT_NO_FATAL_FAILURE(start_agents(way, tls, target_port, row.what == action::idle_cut));

    fd_guard control;
    fd_guard client;
    if (way.kind == path::ftp_data) {
        std::string failure;
        client = fd_guard(open_ftp_data_connection(client_port_, control, failure));
        ASSERT_GE(client.fd, 0) << failure << event_log_text();
    } else {
        client = fd_guard(test::connect_loopback(client_port_));
        ASSERT_GE(client.fd, 0);
    }
    ASSERT_TRUE(send_all(client.fd, x.head));

    const std::string upload = stream_bytes(upload_size, client_salt);
    switch (row.what) {
    case action::client_half_closes:
        ASSERT_TRUE(send_all(client.fd, upload));
        ::shutdown(client.fd, SHUT_WR);
        read_to_end(client.fd, x.client_got, 60);
        break;
    case action::server_half_closes_first:
        read_to_end(client.fd, x.client_got, 60);
        send_all(client.fd, upload);
        client.reset();
        break;
    case action::client_resets:
        ASSERT_TRUE(send_all(client.fd, stream_bytes(before_reset, client_salt)));
        EXPECT_TRUE(wait_for([&] { return x.server_got.size() >= before_reset; }))
            << event_log_text();
        reset_connection(client);
        break;
    case action::server_resets: {
        std::string first;
        if (read_exactly(client.fd, before_reset, first))
            x.client_got.append(first.data(), first.size());
        x.client_has_all = true;
        read_to_end(client.fd, x.client_got, 60);
        break;
    }
    case action::server_agent_killed: {
        std::thread reader([&] { read_to_end(client.fd, x.client_got, 120, true); });
        EXPECT_TRUE(wait_for([&] { return x.client_got.size() >= before_kill; }));
        kill_agent(server_session);
        reader.join();
        break;
    }
    case action::client_agent_killed: {
        std::thread sender([&] { send_stream_until_cut(client.fd, client_salt, x.stop_sending, 120); });
        EXPECT_TRUE(wait_for([&] { return x.server_got.size() >= before_kill; }));
        kill_agent(client_session);
        EXPECT_TRUE(wait_for([&] { return x.server_done.load(); }, 120));
        x.stop_sending = true;
        sender.join();
        break;
    }
    case action::normal_end: {
        ASSERT_TRUE(send_all(client.fd, upload));
        std::string reply;
        if (read_exactly(client.fd, reply_size, reply))
            x.client_got.append(reply.data(), reply.size());
        client.reset();
        break;
    }
    case action::idle_cut:
        read_to_end(client.fd, x.client_got, 60);
        break;
    }
    EXPECT_TRUE(wait_for([&] { return x.server_done.load(); }, 120)) << event_log_text();
    x.stop_sending = true;
    // The FTP session ends as a client ends it: QUIT, and the server closes.
    if (control.fd >= 0 && send_all(control.fd, "QUIT\r\n")) {
        EXPECT_TRUE(test::peer_closed(control.fd, 60));
    }

    EXPECT_TRUE(x.head_arrived) << "the server did not get the request head as the agent maps it";
    expect_seen("the client", row.client, x.client_got, server_salt);
    expect_seen("the server", row.server, x.server_got, client_salt);

    // The agents negotiated the row's TLS version.
    const std::string cipher = negotiated_cipher(client_session);
    const std::string prefix = tls.cipher_prefix;
    if (prefix[0] == '!')
        EXPECT_NE(cipher.rfind(prefix.substr(1), 0), 0u) << cipher;
    else
        EXPECT_EQ(cipher.rfind(prefix, 0), 0u) << cipher;

    // A cut is one warning in each agent that saw it, naming the session, both addresses and
    // the bytes carried; a connection that ended cleanly leaves no warning or error anywhere,
    // so its end was clean on the wire between the agents too.
    static const std::regex cut_line(
        R"(connection cut, .+\. session: ends_[sc], client: 127\.0\.0\.1:[0-9]+, server: )"
        R"(127\.0\.0\.1:[0-9]+, type: [^,]+, bytes in: [0-9]+, bytes out: [0-9]+\\n)");
    const int killed = row.what == action::server_agent_killed   ? server_agent
                       : row.what == action::client_agent_killed ? client_agent
                                                                 : no_agent;
    for (const auto& [agent, session] : {std::pair{client_agent, client_session},
                                         std::pair{server_agent, server_session}}) {
        SCOPED_TRACE(session);
        if (agent == killed)
            continue;
        if (row.cut_logged_by & agent) {
            EXPECT_TRUE(wait_for([&] {
                const std::vector<std::string> lines = complaints(session);
                return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
                    return std::regex_match(line, cut_line);
                });
            })) << event_log_text();
            continue;
        }
        // The agent that ends an idle connection says why, and says nothing else.
        const std::vector<std::string> lines = complaints(session);
        const bool only_inactivity =
            !lines.empty() && std::all_of(lines.begin(), lines.end(), [](const std::string& line) {
                return line.rfind("connection closed due to inactivity for 1 seconds (session: "
                                  "ends_s, client: 127.0.0.1:",
                                  0) == 0;
            });
        if (row.what == action::idle_cut)
            EXPECT_TRUE(only_inactivity) << event_log_text();
        else
            EXPECT_TRUE(lines.empty()) << event_log_text();
    }
}

std::string row_name(const ::testing::TestParamInfo<std::tuple<action_case, path_case, tls_case>>& info)
{
    const auto& [row, way, tls] = info.param;
    std::string name = std::string(row.name) + " " + way.name + " " + tls.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, ConnectionEnds,
                         ::testing::Combine(::testing::ValuesIn(action_cases),
                                            ::testing::ValuesIn(path_cases),
                                            ::testing::ValuesIn(tls_cases)),
                         row_name);

// Tools that people put in front of a tunnel end their side with a half-close once their
// input ends, and wait for the rest of the reply: each gets the server's whole reply, which the
// server sends only once it has read the end of the request.
struct tool_case {
    const char* name;
    std::vector<std::string> command;  // the agent's port follows
};

const tool_case tool_cases[] = {
    {"socat", {"socat", "-t", "60", "-", "TCP:127.0.0.1"}},
    {"nc -N", {"nc", "-N", "127.0.0.1"}},
};

class HalfClosingTools : public ends_world, public ::testing::WithParamInterface<tool_case> {};

TEST_P(HalfClosingTools, GetTheWholeReplyThatFollowsTheEndOfTheirRequest)
{
    const tool_case& tool = GetParam();
    exchange x;
    one_connection_server server([&](int fd) { serve(action::client_half_closes, x, fd); });
    ASSERT_NO_FATAL_FAILURE(start_agents(path_cases[0], tls_cases[1], server.port(), false));
    std::vector<std::string> argv = tool.command;
    if (argv.back().rfind("TCP:", 0) == 0)
        argv.back() += ":" + std::to_string(client_port_);
    else
        argv.push_back(std::to_string(client_port_));
    const child_result r = run_program(argv, stream_bytes(upload_size, client_salt), {}, 120s);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(wait_for([&] { return x.server_done.load(); }));
    EXPECT_EQ(r.out.size(), reply_size);
    EXPECT_TRUE(r.out == stream_bytes(reply_size, server_salt)) << "the reply differs";
    expect_seen("the server", whole(upload_size, stream_ended::clean), x.server_got, client_salt);
    EXPECT_TRUE(complaints(client_session).empty()) << event_log_text();
    EXPECT_TRUE(complaints(server_session).empty()) << event_log_text();
}

INSTANTIATE_TEST_SUITE_P(Table, HalfClosingTools, ::testing::ValuesIn(tool_cases), test::param_name());

} // namespace
} // namespace zub::testing
