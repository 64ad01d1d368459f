// A test world for the agent services: its own ZUB_ROOT and event-log file, a CA made with
// the openssl command, agent configurations made with czub, services installed, started and
// stopped with zubsc, and cleanup that ends every service process it started.
#pragma once

#include "agent_support.h"
#include "tests/support/agent_config.h"
#include "tests/support/pki.h"
#include "tests/support/programs.h"

#include "platform/askpass.h"
#include "platform/eventlog.h"
#include "platform/namedpipe.h"
#include "platform/scm.h"
#include "platform/scmstate.h"
#include "svcctl/svcctl.h"

#include <sys/stat.h>

#include <future>

namespace zub::testing {

inline const std::string bin_dir = ZUB_BIN_DIR;
inline const std::string zubss_program = bin_dir + "/zubss";
inline const std::string zubcc_program = bin_dir + "/zubcc";

inline const std::string server_subject = "/O=Zub Test/CN=server agent";
inline const std::string client_subject = "/O=Zub Test/CN=client agent";

// One event-log line: source, type, id, text (escaped).
struct event_line {
    std::string source, type, id, text;
};

class agent_world : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = dir_ / "root";
        events_ = dir_ / "events.log";
        ::mkdir(root_.c_str(), 0700);
        ::setenv("ZUB_ROOT", root_.c_str(), 1);
        ::setenv("ZUB_EVENTLOG", events_.c_str(), 1);
        allow_password_requests();
        // The CA's key comes from the build's key folder; its certificate is the test's own.
        ASSERT_TRUE(test::make_ca(dir_.path(), "ca", "/O=Zub Test/CN=Test CA", 2))
            << read_file(dir_ / "openssl.log");
    }

    void TearDown() override
    {
        for (const auto& service : started_) {
            run_program({bin_dir + "/zubsc", "-t", "10", "stop", service}, "", {}, 20s);
            // A service that did not stop in time is ended here, so no process outlives the test.
            service_status_record record{};
            if (read_status_file(service, record) == 0 && status_process_alive(record))
                ::kill(record.pid, SIGKILL);
        }
    }

    int openssl(const std::vector<std::string>& args) { return test::run_openssl(args).exit_code; }

    // czub on `config` with `password`; fails the test when czub reports a failure.
    void czub(const std::string& config, const std::string& password,
              const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{"-f", config, "-z", password};
        argv.insert(argv.end(), args.begin(), args.end());
        child_result r = test::czub(argv);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_EQ(r.err.find("operation failed"), std::string::npos) << r.err;
    }

    // A configuration with a key, its certificate signed by the test CA, the CA as root
    // certificate, and one session with a partner entry that maps to `mapped_name` (none when
    // it is empty); no partner entry at all for an empty pattern.
    std::string make_config(const std::string& name, const std::string& password,
                            const std::string& subject, const std::string& session,
                            uint16_t listen_port, uint16_t target_port,
                            const std::string& partner_pattern,
                            const std::vector<std::string>& session_options = {"-M"},
                            const std::string& mapped_name = "mapped")
    {
        std::string error;
        const std::string config = test::make_agent_config(
            {dir_.path(), name, password, subject, session, listen_port, target_port,
             partner_pattern, session_options, mapped_name, ++serial_},
            error);
        EXPECT_EQ(error, "");
        return config;
    }

    child_result zubsc(const std::vector<std::string>& args, const std::string& input = "",
                     std::chrono::seconds limit = 60s)
    {
        std::vector<std::string> argv{bin_dir + "/zubsc", "-t", "30"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, input, {}, limit);
    }

    // Installs the agent service of `session`; with a password it is stored for the service.
    void install(const std::string& session, const std::string& program,
                 const std::string& config, const std::string& stored_password)
    {
        child_result r = stored_password.empty()
                           ? zubsc({"install", session, program, config})
                           : zubsc({"install", "-p", session, program, config},
                                   stored_password + "\n");
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    }

    // Installs as the manager's back end does, without the checks zubsc makes first: for
    // services that are to fail at their start.
    void install_unchecked(const std::string& session, const std::string& program,
                           const std::string& config, const std::string& stored_password)
    {
        srv back_end;
        back_end.add(session.c_str());
        BIO* messages = BIO_new(BIO_s_mem());
        ASSERT_EQ(back_end.install(messages, session.c_str(), program.c_str(), config.c_str(),
                                   stored_password.c_str(), 0),
                  1)
            << back_end.error_text();
        BIO_free(messages);
    }

    // Starts a service with `zubsc start`, which waits until it runs.
    child_result start(const std::string& session)
    {
        started_.push_back(service_name(session));
        return zubsc({"start", service_name(session)});
    }

    // The same, in the background (while the test answers the service's password request).
    std::future<child_result> start_in_background(const std::string& session)
    {
        started_.push_back(service_name(session));
        const std::string service = service_name(session);
        return std::async(std::launch::async, [this, service] {
            return zubsc({"-t", "60", "start", service}, "", 90s);
        });
    }

    static std::string service_name(const std::string& session)
    {
        return service_name_for_session(session);
    }

    DWORD state_of(const std::string& session)
    {
        return effective_status(service_name(session)).current_state;
    }

    bool wait_for_state(const std::string& session, DWORD state)
    {
        return wait_until([&] { return state_of(session) == state; }, 30s);
    }

    // The pending password requests of a service.
    std::vector<password_request> pending_requests(const std::string& session)
    {
        std::vector<password_request> all, mine;
        list_password_requests(all);
        for (auto& r : all)
            if (r.service == service_name(session))
                mine.push_back(r);
        return mine;
    }

    bool wait_for_request(const std::string& session)
    {
        return wait_until([&] { return !pending_requests(session).empty(); }, 30s);
    }

    std::vector<event_line> events()
    {
        std::vector<event_line> lines;
        for (const auto& line : lines_of(read_file(events_))) {
            event_record r;
            if (parse_event_line(line, r))
                lines.push_back({r.source, r.type, std::to_string(r.event_id), r.text});
        }
        return lines;
    }

    // The texts of the event-log lines of source "zubd" that contain `part`.
    std::vector<std::string> logged(const std::string& part)
    {
        std::vector<std::string> found;
        for (const auto& e : events())
            if (e.source == "zubd" && e.text.find(part) != std::string::npos)
                found.push_back(e.text);
        return found;
    }

    bool wait_for_log(const std::string& part, size_t count = 1)
    {
        return wait_until([&] { return logged(part).size() >= count; }, 30s);
    }

    std::string event_log_text() { return read_file(events_); }

    // The status pipe's whole answer for a session.
    std::string read_status_pipe(const std::string& session)
    {
        pipe_connection conn;
        if (pipe_open("\\\\.\\pipe\\" + session, 5000, conn, 5000) != ERROR_SUCCESS)
            return "<no pipe>";
        std::string text;
        if (conn.read_to_end(text) != ERROR_SUCCESS)
            return "<read failed>";
        return text;
    }

    temp_dir dir_;
    std::string root_, events_;
    std::vector<std::string> started_;
    int serial_ = 1;
};

} // namespace zub::testing
