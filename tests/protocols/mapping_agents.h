// Both agents of a login-mapping session as the real programs: zubss and zubcc installed and
// started as services by zubsc, with configurations made by czub (tests/service/
// agent_world.h). A client program talks to the client agent's port; the server agent relays
// to a real server on loopback and maps the client agent's certificate to a mapped name.
#pragma once

#include <string>

#include "tests/service/agent_world.h"

namespace zub::testing {

class mapping_agents : public agent_world {
protected:
    // Starts the server agent of session `<session>_s` (protocol `protocol`, relaying to
    // `target_port`, mapping the client agent to `mapped_name`, or to no name when it is
    // empty) and the client agent of `<session>_c` in front of it. The client agent's port, or
    // 0 after a failure.
    uint16_t start_pair(const std::string& protocol, const std::string& session,
                        uint16_t target_port, const std::string& mapped_name)
    {
        const uint16_t server_port = free_port();
        const uint16_t client_port = free_port();
        const std::vector<std::string> options{"-M", "-o", protocol};
        const std::string server_config =
            make_config(session + "_s", password_, server_subject, session + "_s", server_port,
                        target_port, "/O=Zub Test/CN=client*", options, mapped_name);
        const std::string client_config =
            make_config(session + "_c", password_, client_subject, session + "_c", client_port,
                        server_port, "/O=Zub Test/CN=server*", options);
        for (const auto& [name, program, config] :
             {std::tuple{session + "_s", zubss_program, server_config},
              std::tuple{session + "_c", zubcc_program, client_config}}) {
            install(name, program, config, password_);
            child_result r = start(name);
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err << event_log_text();
            if (::testing::Test::HasFailure())
                return 0;
        }
        return client_port;
    }

    // How many event-log lines of the agents hold a message as the agents report it (the
    // event log leaves out a priority tag and writes the line end as \n).
    size_t logged_count(std::string message)
    {
        if (!message.empty() && message.back() == '\n')
            message.pop_back();
        return logged(message).size();
    }

    // The process of a session's agent service.
    pid_t agent_pid(const std::string& session)
    {
        service_status_record record{};
        return read_status_file(service_name(session), record) == 0 ? record.pid : 0;
    }

    const std::string password_ = "mapping password";
};

} // namespace zub::testing
