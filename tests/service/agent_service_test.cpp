// The agent services end to end: zubcc and zubss installed and started as services under a
// test ZUB_ROOT, configurations made with czub, certificates with openssl, a real echo server
// behind the server-mode agent, and a client program talking to the client-mode agent.
#include "agent_tunnel.h"

#include "platform/registry.h"
#include "service/service_host.h"
#include "tests/support/param_name.h"

#include <random>

namespace zub::testing {
namespace {

std::string random_bytes(size_t n)
{
    std::mt19937 gen(12345);
    std::string data(n, '\0');
    for (auto& c : data)
        c = static_cast<char>(gen() & 0xff);
    return data;
}

TEST_F(agent_tunnel, relays_bytes_exactly_both_ways_and_both_agents_log_the_connection)
{
    start_both();
    const std::string payload = random_bytes(300000);
    int fd = connect_loopback(client_port_);
    ASSERT_GE(fd, 0);
    // Write and read at the same time: the tunnel's buffers are smaller than the payload.
    std::thread writer([&] { send_all(fd, payload); });
    const std::string echoed = recv_exact(fd, payload.size());
    writer.join();
    ASSERT_EQ(echoed.size(), payload.size());
    EXPECT_TRUE(echoed == payload) << "the bytes came back changed";
    close(fd);

    ASSERT_TRUE(wait_for_log("DISCONNECT session: relay_c"));
    ASSERT_TRUE(wait_for_log("DISCONNECT session: relay_s"));
    EXPECT_EQ(server_.accepted(), 1);

    struct expected_lines {
        std::string session, peer_subject;
    };
    for (const expected_lines& agent : {expected_lines{client_session, server_subject},
                                        expected_lines{server_session, client_subject}}) {
        SCOPED_TRACE(agent.session);
        const std::string prefix = "session: " + agent.session + ",";
        // The second CONNECT line carries the peer's subject and the cipher.
        bool handshake_line = false;
        for (const auto& line : logged("CONNECT " + prefix))
            if (line.find("dname: " + agent.peer_subject + ", cipher: ") != std::string::npos &&
                line.find("cipher: N/A") == std::string::npos)
                handshake_line = true;
        EXPECT_TRUE(handshake_line) << event_log_text();
        auto disconnect = logged("DISCONNECT " + prefix);
        ASSERT_EQ(disconnect.size(), 1u);
        EXPECT_NE(disconnect[0].find("bytes in: 300000, bytes out: 300000"), std::string::npos)
            << disconnect[0];
        EXPECT_NE(disconnect[0].find("dname: " + agent.peer_subject), std::string::npos);
        // zubsc tells the two agents' lines apart.
        child_result log = zubsc({"log", "-n", "1000", agent.session});
        EXPECT_EQ(log.exit_code, 0) << log.err;
        EXPECT_NE(log.out.find("DISCONNECT " + prefix), std::string::npos) << log.out;
        const std::string other =
            agent.session == client_session ? server_session : client_session;
        EXPECT_EQ(log.out.find("session: " + other + ","), std::string::npos) << log.out;
    }
    // The connection lines are information events of the source "zubd".
    for (const auto& e : events()) {
        if (e.text.rfind("CONNECT", 0) == 0 || e.text.rfind("DISCONNECT", 0) == 0) {
            EXPECT_EQ(e.type, "information") << e.text;
        }
    }
}

TEST_F(agent_tunnel, status_pipe_lists_each_open_connection_in_ten_fields)
{
    start_both();
    EXPECT_EQ(read_status_pipe(client_session), "") << "no connection is open yet";
    int first = open_through_tunnel();
    int second = open_through_tunnel();

    struct agent_view {
        std::string session, peer_subject;
    };
    for (const agent_view& agent : {agent_view{client_session, server_subject},
                                    agent_view{server_session, client_subject}}) {
        SCOPED_TRACE(agent.session);
        const std::string text = read_status_pipe(agent.session);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        const auto rows = lines_of(text);
        ASSERT_EQ(rows.size(), 2u) << text;
        long previous_id = -1;
        for (const auto& row : rows) {
            const auto f = split(row, '\t');
            ASSERT_EQ(f.size(), 10u) << row;
            const long id = std::stol(f[0]);
            EXPECT_GT(id, previous_id) << "rows come in the order the connections were made";
            previous_id = id;
            EXPECT_EQ(f[1], agent.session);
            EXPECT_EQ(f[2].rfind("127.0.0.1", 0), 0u) << "client: " << f[2];
            EXPECT_EQ(f[3].rfind("127.0.0.1", 0), 0u) << "server: " << f[3];
            EXPECT_EQ(f[4], "data connection");
            EXPECT_NE(f[5], "N/A") << "cipher";
            EXPECT_EQ(f[6], agent.peer_subject);
            EXPECT_GE(std::stol(f[7]), 0) << "seconds";
            EXPECT_EQ(f[8], "4") << "bytes in";
            EXPECT_EQ(f[9], "4") << "bytes out";
        }
    }

    // A reader that connects and never reads holds up neither the next reader nor the stop.
    pipe_connection idle;
    ASSERT_EQ(pipe_open("\\\\.\\pipe\\" + std::string(client_session), 5000, idle, 5000),
              ERROR_SUCCESS);
    EXPECT_EQ(lines_of(read_status_pipe(client_session)).size(), 2u);

    close(first);
    close(second);
    EXPECT_TRUE(wait_until([&] { return read_status_pipe(client_session).empty(); }));
    EXPECT_TRUE(wait_until([&] { return read_status_pipe(server_session).empty(); }));
}

TEST_F(agent_tunnel, status_pipe_shows_a_connection_still_in_its_handshake)
{
    // A peer that takes the TCP connection and never answers the handshake.
    int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(silent, 8), 0);
    socklen_t len = sizeof a;
    getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
    const uint16_t silent_port = ntohs(a.sin_port);

    client_config_ = make_config("client", password_, client_subject, client_session,
                                 client_port_, silent_port, "/O=Zub Test/CN=server*");
    install(client_session, zubcc_program, client_config_, password_);
    ASSERT_EQ(start(client_session).exit_code, 0) << event_log_text();
    int fd = connect_loopback(client_port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, "waiting"));

    std::vector<std::string> f;
    ASSERT_TRUE(wait_until([&] {
        f = split(read_status_pipe(client_session), '\t');
        return f.size() == 10;
    })) << "the connection is listed";
    EXPECT_EQ(f[1], client_session);
    EXPECT_EQ(f[2].rfind("127.0.0.1:", 0), 0u) << "the client program's address is known";
    EXPECT_EQ(f[3], "N/A") << "the peer's address is taken once the handshake is done";
    EXPECT_EQ(f[5], "N/A") << "no cipher before the handshake ends";
    EXPECT_EQ(f[6], "N/A") << "no peer subject before the handshake ends";
    EXPECT_GE(std::stol(f[7]), 0) << "seconds count from the plain end";
    EXPECT_EQ(f[8], "0");
    EXPECT_EQ(f[9], "0\n") << "nothing reached the SSL connection yet";
    close(fd);
    close(silent);
}

// Stopping either agent while connections are open ends them: every open connection writes
// its DISCONNECT line, then the service reports stopped and its process ends.
class stop_with_open_connections : public agent_tunnel,
                                   public ::testing::WithParamInterface<const char*> {};

TEST_P(stop_with_open_connections, writes_disconnect_lines_then_stops)
{
    const std::string stopping = GetParam();
    start_both();
    int first = open_through_tunnel();
    int second = open_through_tunnel();
    service_status_record before{};
    ASSERT_EQ(read_status_file(service_name(stopping), before), 0);
    // An interrogation re-reports the running state, which accepts the stop.
    SC_HANDLE scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = OpenService(scm, service_name(stopping).c_str(), SERVICE_ALL_ACCESS);
    SERVICE_STATUS status{};
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_INTERROGATE, &status));
    EXPECT_EQ(status.current_state, SERVICE_RUNNING);
    EXPECT_EQ(status.controls_accepted, SERVICE_ACCEPT_STOP);
    CloseServiceHandle(service);
    CloseServiceHandle(scm);

    child_result r = zubsc({"stop", service_name(stopping)});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(state_of(stopping), SERVICE_STOPPED);
    // zubsc stop returned after the service reported stopped: its lines are written by then.
    EXPECT_EQ(logged("DISCONNECT session: " + stopping + ",").size(), 2u) << event_log_text();
    EXPECT_TRUE(wait_until([&] { return !status_process_alive(before); }));
    EXPECT_TRUE(peer_closed(first));
    EXPECT_TRUE(peer_closed(second));
    close(first);
    close(second);
    // The status pipe went with the session.
    EXPECT_EQ(read_status_pipe(stopping), "<no pipe>");
}

INSTANTIATE_TEST_SUITE_P(either_agent, stop_with_open_connections,
                         ::testing::Values(client_session, server_session),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(agent_tunnel, asks_for_the_password_when_none_is_stored_until_the_right_one_is_given)
{
    // 64 characters: the longest password the dialog takes is used whole.
    const std::string long_password(64, 'k');
    make_configs(long_password);
    start_server_agent();
    install(client_session, zubcc_program, client_config_, "");
    auto starting = start_in_background(client_session);

    ASSERT_TRUE(wait_for_request(client_session)) << event_log_text();
    auto requests = pending_requests(client_session);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].session, client_session);
    EXPECT_EQ(requests[0].caption, "ZUB Service Password");
    EXPECT_EQ(state_of(client_session), SERVICE_START_PENDING)
        << "the session does not run before it has its password";
    // A start that gives up waiting says what the service waits for and how to answer it.
    child_result waiting = zubsc({"-t", "1", "start", client_session});
    EXPECT_EQ(waiting.exit_code, 1) << waiting.out;
    EXPECT_NE(waiting.err.find("zubsc: ZUB Server - relay_c waits for its configuration "
                               "password; 'zubsc password relay_c' answers it\n"),
              std::string::npos)
        << waiting.err;
    EXPECT_EQ(waiting.err.find("(none)"), std::string::npos) << waiting.err;

    child_result wrong = zubsc({"password", service_name(client_session)}, "not the password\n");
    EXPECT_EQ(wrong.exit_code, 0) << wrong.err;
    ASSERT_TRUE(wait_for_log("unable to open configuration file " + client_config_));
    ASSERT_TRUE(wait_for_request(client_session)) << "a wrong password brings the dialog back";

    child_result right = zubsc({"password", service_name(client_session)}, long_password + "\n");
    EXPECT_EQ(right.exit_code, 0) << right.err;
    child_result started = starting.get();
    EXPECT_EQ(started.exit_code, 0) << started.out << started.err << event_log_text();
    EXPECT_EQ(state_of(client_session), SERVICE_RUNNING);

    int fd = open_through_tunnel();
    close(fd);
    EXPECT_EQ(logged("unable to open configuration file").size(), 1u);
}

TEST_F(agent_tunnel, cancel_in_the_password_dialog_ends_the_start)
{
    make_configs();
    install(client_session, zubcc_program, client_config_, "");
    auto starting = start_in_background(client_session);
    ASSERT_TRUE(wait_for_request(client_session)) << event_log_text();

    // A second start while the first waits for the password waits for the same outcome. The
    // password is cancelled once it says that it waits.
    const std::string second_output = dir_ / "second-start.out";
    test::child_process second(
        {bin_dir + "/zubsc", "-t", "30", "-t", "60", "start", client_session}, second_output);
    const std::string waiting = "a start is under way; waiting for it";
    ASSERT_TRUE(wait_until(
        [&] { return read_file(second_output).find(waiting) != std::string::npos; }, 60s))
        << read_file(second_output);
    child_result cancel = zubsc({"password", client_session}, "\n");
    EXPECT_EQ(cancel.exit_code, 0) << cancel.err;
    child_result started = starting.get();
    EXPECT_NE(started.exit_code, 0) << "a start that cannot run is a failed start";
    const int joined_status = second.wait_exit(90);
    const std::string joined = read_file(second_output);
    EXPECT_NE(joined_status, 0) << joined;
    // Both say why: the service's own lines of this start, and a failed start's exit code.
    for (const std::string& said : {started.err, joined}) {
        EXPECT_NE(said.find("error: operation failed"), std::string::npos) << said;
        EXPECT_NE(said.find("(exit code 1066, service-specific code 3)"), std::string::npos)
            << said;
    }
    EXPECT_TRUE(wait_for_state(client_session, SERVICE_STOPPED));
    EXPECT_TRUE(wait_for_log("operation failed"));
    EXPECT_LT(connect_loopback(client_port_), 0) << "no listener was opened";
}

TEST_F(agent_tunnel, a_stop_while_the_password_is_asked_ends_the_start)
{
    make_configs();
    install(client_session, zubcc_program, client_config_, "");
    auto starting = start_in_background(client_session);
    ASSERT_TRUE(wait_for_request(client_session)) << event_log_text();

    child_result stop = zubsc({"stop", service_name(client_session)});
    EXPECT_EQ(stop.exit_code, 0) << stop.out << stop.err;
    EXPECT_EQ(state_of(client_session), SERVICE_STOPPED);
    EXPECT_EQ(effective_status(service_name(client_session)).win32_exit_code, ERROR_SUCCESS)
        << "a start ended by a stop request did what was asked";
    EXPECT_TRUE(pending_requests(client_session).empty());
    EXPECT_NE(starting.get().exit_code, 0);
    EXPECT_LT(connect_loopback(client_port_), 0) << "the session never ran";
}

// It says so when it takes its connection (the next client program is refused), and why it
// ended once it has; the query of the stopped service shows that last line.
TEST_F(agent_tunnel, a_client_agent_without_multicall_stops_after_its_one_connection)
{
    make_configs("tunnel password", {});
    start_server_agent();
    install(client_session, zubcc_program, client_config_, password_);
    ASSERT_EQ(start(client_session).exit_code, 0) << event_log_text();
    int fd = open_through_tunnel();
    EXPECT_TRUE(wait_for_log("session relay_c serves a single connection (multiple connections "
                             "are off): it takes no further connections and ends with this one"))
        << event_log_text();
    close(fd);
    EXPECT_TRUE(wait_for_state(client_session, SERVICE_STOPPED)) << event_log_text();
    EXPECT_EQ(logged("DISCONNECT session: relay_c,").size(), 1u);
    const std::string ending = "session relay_c served its single connection; session ends";
    EXPECT_TRUE(wait_for_log(ending)) << event_log_text();
    child_result query = zubsc({"query", client_session});
    EXPECT_EQ(query.exit_code, 0) << query.err;
    EXPECT_NE(query.out.find("WIN32_EXIT_CODE:  0\n"), std::string::npos) << query.out;
    EXPECT_NE(query.out.find("LAST_EVENT:"), std::string::npos) << query.out;
    EXPECT_NE(query.out.find(ending), std::string::npos) << query.out;
}

// An agent without partners takes any certificate its root has signed: a client-mode agent
// for the server agent's, a server-mode agent for every client agent's. It still runs, and
// every start says so as a warning. One with a partner entry says nothing of the kind.
TEST_F(agent_tunnel, an_agent_without_partners_warns_at_every_start)
{
    const std::string open_session = "open_c";
    const std::string open_server = "open_s";
    const std::string open_config = make_config("open", password_, client_subject, open_session,
                                                free_port(), server_port_, "");
    const std::string open_server_config = make_config(
        "openserver", password_, server_subject, open_server, free_port(), server_.port(), "");
    const std::string listed_config =
        make_config("client", password_, client_subject, client_session, client_port_,
                    server_port_, "/O=Zub Test/CN=server*");
    install(open_session, zubcc_program, open_config, password_);
    install(open_server, zubss_program, open_server_config, password_);
    install(client_session, zubcc_program, listed_config, password_);
    for (const std::string& session : {open_session, std::string(client_session), open_session,
                                       open_server, open_server}) {
        ASSERT_EQ(start(session).exit_code, 0) << event_log_text();
        child_result stop = zubsc({"stop", service_name(session)});
        ASSERT_EQ(stop.exit_code, 0) << stop.out << stop.err;
    }
    // The event log keeps the text's own newline as an escape.
    struct expected_warning {
        std::string marker, text;
    };
    const expected_warning expected[] = {
        {"accepts any server certificate",
         "session open_c accepts any server certificate signed by its root certificate; add a "
         "partner entry for the server agent\\n"},
        {"accepts any client certificate",
         "session open_s accepts any client certificate signed by its root certificate; add "
         "partner entries for the client agents\\n"},
    };
    for (const expected_warning& w : expected) {
        std::vector<std::string> warnings;
        for (const auto& e : events())
            if (e.text.find(w.marker) != std::string::npos) {
                EXPECT_EQ(e.type, "warning") << e.text;
                warnings.push_back(e.text);
            }
        EXPECT_EQ(warnings, std::vector<std::string>(2, w.text)) << event_log_text();
    }
}

// Starts that cannot run: each writes its reason to the event log, the start fails and the
// service ends stopped.
class failed_start;

struct failed_start_case {
    const char* name;
    // Prepares the service (installed or made by hand) and returns its service name.
    std::function<std::string(failed_start&)> prepare;
    // In the order they are logged; "<config>", "<dir>" and "<port>" stand for the client
    // agent's configuration file, the test's directory and the client agent's port.
    std::vector<std::string> messages;
    DWORD service_code; // the service-specific exit code of the stopped service
};

void PrintTo(const failed_start_case& c, std::ostream* os) { *os << c.name; }

class failed_start : public agent_tunnel,
                     public ::testing::WithParamInterface<failed_start_case> {
public:
    using agent_tunnel::client_config_;
    using agent_tunnel::client_port_;
    using agent_tunnel::dir_;
    using agent_tunnel::install;
    using agent_tunnel::install_unchecked;
    using agent_tunnel::make_configs;
    using agent_tunnel::password_;
    using agent_tunnel::started_;

    // What a message of the table says in this test.
    std::string expanded(std::string message) const
    {
        const std::pair<std::string, std::string> names[] = {
            {"<config>", client_config_},
            {"<dir>", dir_.path()},
            {"<port>", std::to_string(client_port_)}};
        for (const auto& [name, value] : names)
            for (auto p = message.find(name); p != std::string::npos; p = message.find(name))
                message.replace(p, name.size(), value);
        return message;
    }

    // Another program's listener on the client agent's port.
    test::fd_guard port_taken_;
};

// A listening socket on 127.0.0.1:port.
test::fd_guard listen_on(uint16_t port)
{
    test::fd_guard s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = loopback(port);
    EXPECT_EQ(::bind(s.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(s.fd, 8), 0);
    return s;
}

// A service key made by hand, as the back end would write it but under any name.
void create_service_by_hand(const std::string& name, const std::string& config)
{
    SC_HANDLE scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    SC_HANDLE service =
        CreateService(scm, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                      SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                      zubcc_program.c_str());
    ASSERT_NE(service, nullptr);
    CloseServiceHandle(service);
    CloseServiceHandle(scm);
    HKEY key = nullptr;
    const std::string path = "SYSTEM\\CurrentControlSet\\Services\\" + name + "\\Parameters";
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    reg_set_string(key, "Configuration", config);
    reg_set_string(key, "Password", "tunnel password");
    RegCloseKey(key);
}

TEST_P(failed_start, logs_the_reason_and_stops)
{
    make_configs();
    const std::string service = GetParam().prepare(*this);
    started_.push_back(service);
    child_result r = zubsc({"-t", "20", "start", service});
    EXPECT_NE(r.exit_code, 0) << r.out;
    // The service stopped with an exit code that says it failed, and zubsc shows the service's
    // own lines of this start, which say why.
    const std::string exit_code =
        "exit code 1066, service-specific code " + std::to_string(GetParam().service_code);
    EXPECT_NE(r.err.find(service + " stopped instead of running (" + exit_code + ")"),
              std::string::npos)
        << r.err;
    const auto shown = r.err.find("the service's event-log lines of this start:");
    EXPECT_NE(shown, std::string::npos) << r.err;
    EXPECT_TRUE(wait_until([&] {
        return effective_status(service).current_state == SERVICE_STOPPED;
    }));
    child_result query = zubsc({"query", service});
    EXPECT_NE(query.out.find("WIN32_EXIT_CODE:  1066\nSERVICE_EXIT_CODE: " +
                             std::to_string(GetParam().service_code) + "\n"),
              std::string::npos)
        << query.out;
    std::string text;
    for (const auto& e : events())
        if (e.source == "zubd")
            text += e.text + "\n";
    size_t at = 0;
    for (const auto& message : GetParam().messages) {
        const std::string expected = expanded(message);
        auto found = text.find(expected, at);
        EXPECT_NE(found, std::string::npos) << "missing: " << expected << "\nin:\n" << text;
        EXPECT_NE(r.err.find(expected, shown), std::string::npos) << r.err;
        if (found != std::string::npos)
            at = found + expected.size();
    }
    EXPECT_EQ(text.find("CONNECT"), std::string::npos);
}

const failed_start_case failed_start_cases[] = {
    {"service_name_without_the_exact_prefix",
     [](failed_start&) {
         const std::string name = "zub server - relay_c";
         create_service_by_hand(name, "/nonexistent.zub");
         return name;
     },
     {"invalid session name zub server - relay_c"},
     start_failure_service_name},
    {"configuration_file_missing",
     [](failed_start& f) {
         f.install_unchecked(client_session, zubcc_program, f.dir_ / "missing.zub",
                             f.password_);
         return "ZUB Server - " + std::string(client_session);
     },
     {"unable to locate configuration file ", "missing.zub", "operation failed"},
     start_failure_session},
    // A configuration that cannot be read as a file ends the start: no password can help.
    {"configuration_is_a_fifo",
     [](failed_start& f) {
         const std::string fifo = f.dir_ / "fifo.zub";
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         f.install_unchecked(client_session, zubcc_program, fifo, f.password_);
         return "ZUB Server - " + std::string(client_session);
     },
     {"configuration file <dir>/fifo.zub is not a regular file", "operation failed"},
     start_failure_session},
    {"configuration_is_a_directory_and_no_password_is_stored",
     [](failed_start& f) {
         f.install_unchecked(client_session, zubcc_program, f.dir_.path(), "");
         return "ZUB Server - " + std::string(client_session);
     },
     {"configuration file <dir> is not a regular file", "operation failed"},
     start_failure_session},
    // A path that cannot be opened at all (even root cannot follow a symbolic link to itself).
    {"configuration_cannot_be_opened",
     [](failed_start& f) {
         const std::string loop = f.dir_ / "loop.zub";
         EXPECT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
         f.install_unchecked(client_session, zubcc_program, loop, f.password_);
         return "ZUB Server - " + std::string(client_session);
     },
     {"unable to read configuration file <dir>/loop.zub: Too many levels of symbolic links",
      "operation failed"},
     start_failure_session},
    {"port_in_use",
     [](failed_start& f) {
         f.port_taken_ = listen_on(f.client_port_);
         f.install(client_session, zubcc_program, f.client_config_, f.password_);
         return "ZUB Server - " + std::string(client_session);
     },
     {"unable to bind 127.0.0.1:<port>:10048:Address already in use",
      "unable to create main acceptor", "operation failed"},
     start_failure_session},
    {"parameters_without_configuration",
     [](failed_start& f) {
         f.install(client_session, zubcc_program, f.client_config_, f.password_);
         const std::string service = "ZUB Server - " + std::string(client_session);
         HKEY key = nullptr;
         RegOpenKeyEx(HKEY_LOCAL_MACHINE,
                      ("SYSTEM\\CurrentControlSet\\Services\\" + service + "\\Parameters").c_str(),
                      KEY_ALL_ACCESS, &key);
         RegDeleteValue(key, "Configuration");
         RegCloseKey(key);
         return service;
     },
     {"Unable to get length of the value Configuration", "unable to retrieve parameters"},
     start_failure_parameters},
    {"session_missing_from_the_configuration",
     [](failed_start& f) {
         f.install_unchecked("not_there", zubcc_program, f.client_config_, f.password_);
         return std::string("ZUB Server - not_there");
     },
     {"session not_there does not exist in <config>", "operation failed"},
     start_failure_session},
};

INSTANTIATE_TEST_SUITE_P(start, failed_start, ::testing::ValuesIn(failed_start_cases),
                         test::param_name());

} // namespace
} // namespace zub::testing
