// The session monitor against the real agents: a poll reads the status pipes of the sessions
// whose services run, and the sessions pane lists every live connection of both agents, the
// last session's last connection on top.
#include "agent_tunnel.h"

#include "manager/monitor/mdownend.h"
#include "tests/manager/monitor/recording_window.h"

namespace zub::testing {
namespace {

class monitor_on_agents : public agent_tunnel {
protected:
    // One poll, its rows handed to the pane as the GUI thread does.
    status_rows poll_into_pane(mdownend& monitor)
    {
        const std::size_t before = window_.posts();
        monitor.poll();
        EXPECT_TRUE(window_.wait_for_posts(before + 1));
        monitor.fill_list(window_.take_post(before));
        return window_.shown_.back();
    }

    recording_window window_;
};

TEST_F(monitor_on_agents, a_poll_lists_every_live_connection_of_the_running_sessions)
{
    start_both();
    mdownend monitor(&window_);
    monitor.set_sessions({client_session, "never_installed", server_session});
    monitor.refresh_services();
    ASSERT_EQ(monitor.is_running(client_session), 1);
    ASSERT_EQ(monitor.is_running(server_session), 1);
    EXPECT_TRUE(poll_into_pane(monitor).empty()) << "no connection is open yet";

    int first = open_through_tunnel();
    int second = open_through_tunnel();
    const status_rows pane = poll_into_pane(monitor);
    ASSERT_EQ(pane.size(), 4u);
    // The server agent's session comes last in the running list, so its rows come first, and
    // each session's newest connection above its older one.
    const std::string sessions[] = {server_session, server_session, client_session,
                                    client_session};
    for (std::size_t i = 0; i < pane.size(); ++i) {
        SCOPED_TRACE(i);
        const status_row& row = pane[i];
        EXPECT_EQ(row[1], sessions[i]);
        EXPECT_EQ(row[4], "data connection");
        EXPECT_NE(row[5], "N/A") << "cipher";
        EXPECT_EQ(row[6], sessions[i] == client_session ? server_subject : client_subject);
        EXPECT_EQ(row[8], "4");
        EXPECT_EQ(row[9], "4") << "the tenth field holds no line end";
        if (i % 2 == 1) {
            EXPECT_LT(std::stol(row[0]), std::stol(pane[i - 1][0]));
        }
    }

    close(first);
    close(second);
    ASSERT_TRUE(wait_until([&] { return read_status_pipe(client_session).empty(); }));
    ASSERT_TRUE(wait_until([&] { return read_status_pipe(server_session).empty(); }));
    EXPECT_TRUE(poll_into_pane(monitor).empty()) << "the pane is emptied";
}

} // namespace
} // namespace zub::testing
