// The agent services of another computer: this machine reached through a test sshd, whose
// zubsc keeps its services under a ZUB_ROOT of its own. The manager's back end and monitor,
// and zubsc -c, install, start, list, read the status pipe of, stop and remove an agent there;
// hostile names and unreachable computers are refused.
#include "agent_tunnel.h"

#include <pwd.h>

#include "manager/monitor/mdownend.h"
#include "platform/remote.h"
#include "tests/manager/monitor/recording_window.h"
#include "tests/platform/remote_world.h"

namespace zub::testing {
namespace {

const std::string remote_host = remote_computer::name;

class remote_agents : public agent_world {
protected:
    void SetUp() override
    {
        agent_world::SetUp();
        const std::string problem = remote_.start(dir_ / "remote");
        ASSERT_EQ(problem, "");
    }

    void TearDown() override
    {
        // No process of the other computer's services outlives the test.
        with_remote_root([&] {
            std::vector<std::string> names;
            unique_sc_handle scm(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
            if (scm)
                enum_services(scm.get(), names);
            for (const auto& name : names) {
                service_status_record record{};
                if (read_status_file(name, record) == 0 && status_process_alive(record))
                    ::kill(record.pid, SIGKILL);
            }
        });
        agent_world::TearDown();
    }

    // Runs `look` with the platform layers on the other computer's root, as its zubsc sees it.
    template <typename Look>
    void with_remote_root(Look look)
    {
        ::setenv("ZUB_ROOT", remote_.root().c_str(), 1);
        look();
        ::setenv("ZUB_ROOT", root_.c_str(), 1);
    }

    bool service_key_exists(const std::string& session)
    {
        unique_sc_handle scm(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        unique_sc_handle service(
            OpenService(scm.get(), service_name(session).c_str(), SERVICE_QUERY_STATUS));
        return service != nullptr;
    }

    bool remote_secret_exists(const std::string& session)
    {
        return ::access((remote_.root() + "/secrets/" + service_name(session)).c_str(), F_OK) == 0;
    }

    // zubsc on this computer, working on the other one.
    child_result zubsc_there(const std::vector<std::string>& args, const std::string& input = "")
    {
        std::vector<std::string> argv{"-c", remote_host};
        argv.insert(argv.end(), args.begin(), args.end());
        return zubsc(argv, input, 120s);
    }

    // No command line given to ssh held the password.
    void expect_password_never_on_a_command_line()
    {
        const auto calls = remote_.sshd().calls();
        EXPECT_FALSE(calls.empty());
        for (const auto& call : calls)
            EXPECT_EQ(call.find(password_), std::string::npos) << call;
    }

    remote_computer remote_;
    const std::string password_ = "remote tunnel password";
};

// A server that takes the client agent's TCP connection and never answers its handshake, so
// the connection stays listed.
class silent_server {
public:
    silent_server() { listener_ = test::loopback_listener(&port_); }
    uint16_t port() const { return port_; }

private:
    uint16_t port_ = 0;
    test::fd_guard listener_;
};

TEST_F(remote_agents, the_back_end_and_monitor_install_run_watch_and_remove_an_agent_there)
{
    silent_server server;
    const uint16_t client_port = free_port();
    const std::string config = make_config("client", password_, client_subject, "relay_c",
                                           client_port, server.port(), "/O=Zub Test/CN=server*");
    recording_window window;
    mdownend monitor(&window);
    // Backslashes typed before the name are no part of it.
    ASSERT_EQ(monitor.set_computer("\\\\" + remote_host), 1) << monitor.error_text();
    EXPECT_EQ(monitor.computer(), remote_host);
    monitor.set_sessions({"relay_c"});
    EXPECT_EQ(monitor.is_installed("relay_c"), 0);

    ASSERT_EQ(monitor.install("relay_c", zubcc_program, config, password_.c_str(), false), 1)
        << monitor.error_text();
    EXPECT_TRUE(window.error_lists_.empty());
    EXPECT_EQ(monitor.is_installed("relay_c"), 1);
    EXPECT_FALSE(service_key_exists("relay_c")) << "installed here instead of there";
    with_remote_root([&] { EXPECT_TRUE(service_key_exists("relay_c")); });
    EXPECT_TRUE(remote_secret_exists("relay_c"));

    ASSERT_EQ(monitor.activate("relay_c"), 1) << monitor.error_text() << remote_.event_text();
    EXPECT_EQ(monitor.is_running("relay_c"), 1);
    const int client = connect_loopback(client_port);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(send_all(client, "waiting"));

    // The row comes from the other computer's status pipe.
    status_rows pane;
    ASSERT_TRUE(wait_until(
        [&] {
            const std::size_t before = window.posts();
            monitor.poll();
            if (!window.wait_for_posts(before + 1))
                return false;
            monitor.fill_list(window.take_post(before));
            pane = window.shown_.back();
            return !pane.empty();
        },
        60s));
    ASSERT_EQ(pane.size(), 1u);
    EXPECT_EQ(pane[0][1], "relay_c");
    EXPECT_EQ(pane[0][2].rfind("127.0.0.1:", 0), 0u) << pane[0][2];
    EXPECT_EQ(pane[0][5], "N/A") << "no cipher before the handshake ends";

    child_result list = zubsc_there({"list"});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_NE(list.out.find("RUNNING        demand   ZUB Server - relay_c"), std::string::npos)
        << list.out;
    close(client);

    ASSERT_EQ(monitor.deactivate("relay_c"), 1) << monitor.error_text();
    EXPECT_EQ(monitor.is_installed("relay_c"), 1);
    ASSERT_EQ(monitor.uninstall("relay_c"), 1) << monitor.error_text();
    EXPECT_EQ(monitor.is_installed("relay_c"), 0);
    with_remote_root([&] { EXPECT_FALSE(service_key_exists("relay_c")); });
    EXPECT_FALSE(remote_secret_exists("relay_c")) << "the stored password went with it";
    expect_password_never_on_a_command_line();
}

TEST_F(remote_agents, zubsc_installs_starts_lists_stops_and_removes_an_agent_there)
{
    echo_server echo;
    const uint16_t agent_port = free_port();
    const std::string config = make_config("server", password_, server_subject, "relay_s",
                                           agent_port, echo.port(), "/O=Zub Test/CN=client*");
    child_result r = zubsc_there({"install", "-p", "relay_s", zubss_program, config}, "wrong\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("the password does not open the configuration file"), std::string::npos)
        << r.err;

    r = zubsc_there({"install", "-p", "relay_s", zubss_program, config}, password_ + "\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "ZUB Server - relay_s: installed\n");
    // The stored password opens the file there: the agent runs.
    r = zubsc_there({"start", "relay_s"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err << remote_.event_text();
    EXPECT_EQ(r.out, "ZUB Server - relay_s: running\n");

    // A stranger that is no SSL client leaves its connection's lines in the other computer's
    // event log, which its zubsc shows.
    const int stranger = connect_loopback(agent_port);
    ASSERT_GE(stranger, 0);
    send_all(stranger, "no handshake\r\n");
    close(stranger);
    ASSERT_TRUE(wait_until(
        [&] {
            return remote_.event_text().find("DISCONNECT session: relay_s") != std::string::npos;
        },
        30s))
        << remote_.event_text();
    r = zubsc_there({"log", "-n", "50", "relay_s"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("DISCONNECT session: relay_s"), std::string::npos) << r.out;

    r = zubsc_there({"stop", "relay_s"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "ZUB Server - relay_s: stopped\n");
    r = zubsc_there({"remove", "relay_s"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "ZUB Server - relay_s: removed\n");
    r = zubsc_there({"list"});
    EXPECT_EQ(r.out.find("relay_s"), std::string::npos) << r.out;
    EXPECT_FALSE(remote_secret_exists("relay_s"));
    expect_password_never_on_a_command_line();
    EXPECT_EQ(event_log_text().find("relay_s"), std::string::npos) << "nothing ran here";
}

TEST_F(remote_agents, hostile_names_and_unreachable_computers_are_refused)
{
    // A command the other computer's shell ran would leave this file in the home directory,
    // where ssh's commands start.
    const std::string mark_name = "zub-mark-" + std::to_string(::getpid());
    const std::string mark = std::string(::getpwuid(::geteuid())->pw_dir) + "/" + mark_name;
    ::unlink(mark.c_str());
    const std::string config = dir_ / "any.zub";
    write_file(config, "not opened without a password");
    struct {
        std::vector<std::string> args;
        int exit_code;
        std::string says;
    } cases[] = {
        // Words that a shell would run are carried as names.
        {{"query", "x'; touch " + mark_name + "; '"}, 1, "does not exist"},
        {{"stop", "$(touch " + mark_name + ")"}, 1, "does not exist"},
        {{"query", "line\nbreak"}, 1, "cannot be carried to another computer"},
        {{"install", "web", "relative/zubss", config}, 2, "give them from the root"},
        {{"password"}, 2, "password works on this computer only"},
    };
    for (const auto& c : cases) {
        child_result r = zubsc_there(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1] << r.out << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_NE(::access(mark.c_str(), F_OK), 0) << "a name ran a command";

    // A name that is only odd arrives there as it was written.
    const std::string odd = "ZUB Server - $(id);'x' `y`";
    {
        unique_sc_handle scm(OpenSCManager(remote_host.c_str(), nullptr, SC_MANAGER_ALL_ACCESS));
        ASSERT_TRUE(scm) << remote_error_text(GetLastError());
        unique_sc_handle made(CreateService(scm.get(), odd.c_str(), odd.c_str(), SERVICE_ALL_ACCESS,
                                            SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                            SERVICE_ERROR_NORMAL, zubss_program.c_str()));
        ASSERT_TRUE(made) << remote_error_text(GetLastError());
        with_remote_root([&] {
            std::vector<std::string> names;
            unique_sc_handle there(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
            enum_services(there.get(), names);
            EXPECT_EQ(names, std::vector<std::string>{odd});
        });
        EXPECT_TRUE(DeleteService(made.get())) << remote_error_text(GetLastError());
    }

    // Computer names that could be more than a host never reach ssh.
    const std::size_t calls = remote_.sshd().calls().size();
    mdownend monitor;
    child_result r;
    for (const std::string& name : std::vector<std::string>{
             "-oProxyCommand=touch " + mark, "a;touch " + mark_name, "two words"}) {
        EXPECT_EQ(monitor.set_computer(name), 0) << name;
        EXPECT_NE(monitor.error_text().find("computer name"), std::string::npos)
            << monitor.error_text();
        r = zubsc({"-c", name, "list"});
        EXPECT_EQ(r.exit_code, 2) << r.err;
    }
    EXPECT_EQ(remote_.sshd().calls().size(), calls);
    EXPECT_NE(::access(mark.c_str(), F_OK), 0);

    // A computer where nobody listens.
    remote_.sshd().add_host("closed-zub", free_port());
    EXPECT_EQ(monitor.set_computer("closed-zub"), 0);
    EXPECT_EQ(monitor.error_text().rfind("cannot reach closed-zub: ", 0), 0u)
        << monitor.error_text();
    r = zubsc({"-c", "closed-zub", "list"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("cannot reach closed-zub"), std::string::npos) << r.err;
}

} // namespace
} // namespace zub::testing
