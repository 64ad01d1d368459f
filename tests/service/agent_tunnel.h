// The agents of one tunnel as services: a server-mode agent in front of an echo server and a
// client-mode agent that reaches it, their configurations made with czub and certificates from
// the test CA, and client programs' connections through them.
#pragma once

#include "agent_world.h"

namespace zub::testing {

constexpr char server_session[] = "relay_s";
constexpr char client_session[] = "relay_c";

class agent_tunnel : public agent_world {
protected:
    // Both configurations; the client agent's may have its own password and options.
    void make_configs(const std::string& client_password = "tunnel password",
                      const std::vector<std::string>& client_options = {"-M"})
    {
        server_config_ = make_config("server", password_, server_subject, server_session,
                                     server_port_, server_.port(), "/O=Zub Test/CN=client*");
        client_config_ = make_config("client", client_password, client_subject, client_session,
                                     client_port_, server_port_, "/O=Zub Test/CN=server*",
                                     client_options);
    }

    // Installs and starts the server agent and installs the client agent.
    void start_server_agent()
    {
        install(server_session, zubss_program, server_config_, password_);
        child_result r = start(server_session);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err << event_log_text();
    }

    void start_both()
    {
        make_configs();
        start_server_agent();
        install(client_session, zubcc_program, client_config_, password_);
        child_result r = start(client_session);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err << event_log_text();
    }

    // A client program's connection through the tunnel that has carried one exchange.
    int open_through_tunnel()
    {
        int fd = connect_loopback(client_port_);
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(send_all(fd, "ping"));
        EXPECT_EQ(recv_exact(fd, 4), "ping") << event_log_text();
        return fd;
    }

    const std::string password_ = "tunnel password";
    echo_server server_;
    uint16_t server_port_ = free_port();
    uint16_t client_port_ = free_port();
    std::string server_config_, client_config_;
};

} // namespace zub::testing
