// MS SQL login mapping end to end: FreeTDS's tsql logs in through the client agent zubcc and
// the server agent zubss to a small scripted TDS server written here, which records every
// byte it receives and acknowledges the login. A tap between tsql and zubcc records what the
// client sent, so the two can be compared byte for byte.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocols/mssql_login.h"
#include "tests/protocols/mapping_agents.h"

namespace zub::testing {
namespace {

using test::fd_guard;

// Bytes received by a loopback server thread, readable from the test's thread.
class recorded_bytes {
 public:
  void add(const char* data, std::size_t n) {
    std::lock_guard<std::mutex> hold(lock_);
    bytes_.append(data, n);
  }
  std::string text() const {
    std::lock_guard<std::mutex> hold(lock_);
    return bytes_;
  }

 private:
  mutable std::mutex lock_;
  std::string bytes_;
};

// Waits up to 100 ms for the descriptor to become readable.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 100) > 0;
}

// A loopback listener whose thread hands the connections it accepts, one at a time, to
// `serve`, until the object goes; `serve` returns when the connection ends or `stop` is set.
class loopback_thread {
 public:
  using handler = std::function<void(int fd, const std::atomic<bool>& stop)>;

  explicit loopback_thread(handler serve) : serve_(std::move(serve)) {
    uint16_t port = 0;
    listener_ = test::loopback_listener(&port);
    port_ = port;
    thread_ = std::thread([this] {
      while (!stop_) {
        if (!readable(listener_.fd)) continue;
        fd_guard client(::accept(listener_.fd, nullptr, nullptr));
        if (client.fd >= 0) serve_(client.fd, stop_);
      }
    });
  }
  ~loopback_thread() {
    stop_ = true;
    thread_.join();
  }

  int port() const { return port_; }

 private:
  handler serve_;
  fd_guard listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A TDS server as far as a login needs one: every client message (packets up to one with the
// last-packet bit) is answered, the first with a login acknowledgement and a done token that
// carries the process id, every later one with a done token.
class scripted_tds_server {
 public:
  int port() const { return thread_.port(); }
  std::string received() const { return received_.text(); }

 private:
  static std::string packet(const std::string& payload) {
    const std::size_t length = payload.size() + 8;
    std::string header = {4, 1, char(length >> 8), char(length & 0xff), 0, 0, 0, 0};
    return header + payload;
  }

  static std::string login_acknowledgement() {
    const std::string name = "scripted";
    std::string ack = {char(0xAD), char(10 + name.size()), 0, 5, 5, 0, 0, 0, char(name.size())};
    return ack + name + std::string{1, 0, 0, 0};
  }

  static std::string done(int rows) {
    return std::string{char(0xFD), 0x10, 0, 0, 0, char(rows), 0, 0, 0};
  }

  // Drops whole packets from the front; true once a message's last packet was dropped.
  static bool take_message(std::string& pending) {
    while (pending.size() >= 8) {
      const std::size_t length = (std::size_t(uint8_t(pending[2])) << 8) | uint8_t(pending[3]);
      if (length < 8 || pending.size() < length) return false;
      const bool last = pending[1] & 1;
      pending.erase(0, length);
      if (last) return true;
    }
    return false;
  }

  void serve(int fd, const std::atomic<bool>& stop) {
    std::string pending;
    bool logged_in = false;
    char buffer[4096];
    while (!stop) {
      if (!readable(fd)) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      received_.add(buffer, static_cast<std::size_t>(n));
      pending.append(buffer, static_cast<std::size_t>(n));
      while (take_message(pending)) {
        test::send_all(fd, packet(logged_in ? done(0) : login_acknowledgement() + done(1)));
        logged_in = true;
      }
    }
  }

  recorded_bytes received_;
  loopback_thread thread_{[this](int fd, const std::atomic<bool>& stop) { serve(fd, stop); }};
};

// Relays the connections of a client program to a port and records what the client sent.
class recording_tap {
 public:
  explicit recording_tap(int target_port) : target_port_(target_port) {}

  int port() const { return thread_.port(); }
  std::string from_client() const { return from_client_.text(); }

 private:
  void relay(int client, const std::atomic<bool>& stop) {
    fd_guard target(connect_loopback(target_port_));
    char buffer[16384];
    while (!stop && target.fd >= 0) {
      pollfd p[2] = {{client, POLLIN, 0}, {target.fd, POLLIN, 0}};
      if (::poll(p, 2, 100) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!p[i].revents) continue;
        const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        if (i == 0) from_client_.add(buffer, static_cast<std::size_t>(n));
        test::send_all(p[1 - i].fd, buffer, static_cast<std::size_t>(n));
      }
    }
  }

  int target_port_;
  recorded_bytes from_client_;
  loopback_thread thread_{[this](int fd, const std::atomic<bool>& stop) { relay(fd, stop); }};
};

// The first packet of a login record naming `user`, `length` bytes long, its last-packet bit
// set when `last`.
std::string login_packet(const std::string& user, std::size_t length, bool last) {
  std::string packet(length, 'x');
  packet.replace(
      0, 8, std::string{2, char(last ? 1 : 0), char(length >> 8), char(length & 0xff), 0, 0, 0, 0});
  packet.replace(tds_login::name_offset, tds_login::name_field,
                 user + std::string(tds_login::name_field - user.size(), '\0'));
  packet[tds_login::name_length_offset] = static_cast<char>(user.size());
  return packet;
}

child_result tsql(int port, const std::string& tds_version, const std::string& user) {
  return run_program(
      {"tsql", "-H", "127.0.0.1", "-p", std::to_string(port), "-U", user, "-P", "secret"}, "quit\n",
      {{"TDSVER", tds_version}}, std::chrono::seconds(40));
}

const std::string sql_user = "sqluser";

using MssqlMapping = mapping_agents;

struct login_run {
  const char* tds_version;
  const char* user;
};

TEST_F(MssqlMapping, TsqlLogsInAsTheMappedUserAndEveryOtherByteArrivesUnchanged) {
  scripted_tds_server sql_server;
  const uint16_t port = start_pair("mssql", "sql", sql_server.port(), sql_user);
  ASSERT_NE(port, 0);
  const std::string warning = "Warning! Old username \"alice\" is incorrect.";

  std::size_t seen = 0;  // bytes the SQL server had received before this run
  for (const login_run& run :
       {login_run{"5.0", "alice"}, login_run{"4.2", "alice"}, login_run{"5.0", "sqluser"}}) {
    SCOPED_TRACE(std::string("TDS ") + run.tds_version + " as " + run.user);
    const std::size_t warnings = logged_count(warning);
    recording_tap tap(port);
    child_result r = tsql(tap.port(), run.tds_version, run.user);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err << event_log_text();
    std::string sent = tap.from_client();
    ASSERT_TRUE(wait_until([&] { return sql_server.received().size() - seen >= sent.size(); }));
    const std::string arrived = sql_server.received().substr(seen);
    seen += arrived.size();

    ASSERT_GE(sent.size(), 512u) << "a login packet";
    ASSERT_EQ(arrived.size(), sent.size()) << "the packet keeps its length";
    std::string expected = sent;
    expected.replace(tds_login::name_offset, tds_login::name_field,
                     sql_user + std::string(tds_login::name_field - sql_user.size(), '\0'));
    expected[tds_login::name_length_offset] = static_cast<char>(sql_user.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
      ASSERT_EQ(int(uint8_t(arrived[i])), int(uint8_t(expected[i]))) << "byte at offset " << i;
    EXPECT_NE(arrived.find("select @@spid"), std::string::npos) << "the query after the login";

    const bool other_user = std::string(run.user) != sql_user;
    EXPECT_EQ(logged_count(warning), warnings + (other_user ? 1 : 0)) << event_log_text();
  }
  for (const event_line& e : events())
    if (e.text.find(warning) != std::string::npos) {
      EXPECT_EQ(e.type, "warning") << e.text;
    }
  EXPECT_FALSE(logged("type: MS SQL server").empty()) << event_log_text();
}

TEST_F(MssqlMapping, LoginsThatCannotBeMappedCloseBeforeTheServerGetsAByte) {
  scripted_tds_server sql_server;
  // A TDS 7 client starts with a pre-login packet, whose user name would be elsewhere.
  const uint16_t port = start_pair("mssql", "sql", sql_server.port(), sql_user);
  ASSERT_NE(port, 0);
  child_result tds7 = tsql(port, "7.4", "alice");
  EXPECT_NE(tds7.exit_code, 0) << tds7.out;
  EXPECT_EQ(logged_count("First packet for SQL login module is not a TDS 4.2/5.0 login (packet "
                         "type 18)\n"),
            1u)
      << event_log_text();

  // A mapped name that the login packet cannot hold is never cut to fit.
  const uint16_t long_name_port =
      start_pair("mssql", "sqllong", sql_server.port(), std::string(31, 'u'));
  ASSERT_NE(long_name_port, 0);
  child_result cut = tsql(long_name_port, "5.0", "alice");
  EXPECT_NE(cut.exit_code, 0) << cut.out;
  EXPECT_EQ(logged_count("Mapped name for SQL login module is longer than 30 characters\n"), 1u)
      << event_log_text();

  // Header-only login packets in front of the record would move the user name out of the
  // bytes the agent rewrites.
  fd_guard shifted(connect_loopback(port));
  ASSERT_GE(shifted.fd, 0);
  std::string stream;
  for (int i = 0; i < 4; ++i) stream += std::string{2, 0, 0, 8, 0, 0, 0, 0};
  std::string login(512, 'x');
  login.replace(0, 8, std::string{2, 0, 2, 0, 0, 0, 0, 0});
  ASSERT_TRUE(test::send_all(shifted.fd, stream + login));
  EXPECT_TRUE(test::peer_closed(shifted.fd));
  EXPECT_EQ(logged_count("First packet for SQL login module is too short to hold the user name "
                         "(packet length 8)\n"),
            1u)
      << event_log_text();

  // A short first login packet with its last-packet bit, and a whole login record naming
  // another user right behind it, within the first 512 bytes.
  fd_guard second_record(connect_loopback(port));
  ASSERT_GE(second_record.fd, 0);
  ASSERT_TRUE(test::send_all(second_record.fd,
                             login_packet("alice", 70, true) + login_packet("sa2", 512, true)));
  EXPECT_TRUE(test::peer_closed(second_record.fd));
  EXPECT_EQ(logged_count("Second login record for SQL login module after the login\n"), 1u)
      << event_log_text();

  EXPECT_EQ(sql_server.received().size(), 0u);
}

// Once a login has passed, mapped, a further login record closes the connection before the
// server gets a byte of it; the queries before it went on as usual.
TEST_F(MssqlMapping, ALoginRecordAfterTheLoginClosesTheConnection) {
  scripted_tds_server sql_server;
  const uint16_t port = start_pair("mssql", "sql", sql_server.port(), sql_user);
  ASSERT_NE(port, 0);
  fd_guard client(connect_loopback(port));
  ASSERT_GE(client.fd, 0);
  const std::string login =
      login_packet("alice", 512, false) + std::string{2, 1, 0, 20} + std::string(16, 'p');
  ASSERT_TRUE(test::send_all(client.fd, login));
  EXPECT_FALSE(test::recv_exact(client.fd, 8).empty()) << "no answer to the login";
  const std::string query = std::string{1, 1, 0, 21, 0, 0, 0, 0} + "select 1;" + "    ";
  ASSERT_TRUE(test::send_all(client.fd, query));
  ASSERT_TRUE(wait_until([&] {
    return sql_server.received().size() == login.size() + query.size();
  })) << sql_server.received().size()
      << " bytes arrived";

  ASSERT_TRUE(test::send_all(client.fd, login_packet("sa2", 512, true)));
  EXPECT_TRUE(test::peer_closed(client.fd));
  EXPECT_EQ(logged_count("Second login record for SQL login module after the login\n"), 1u)
      << event_log_text();
  const std::string arrived = sql_server.received();
  EXPECT_EQ(arrived.size(), login.size() + query.size());
  EXPECT_EQ(arrived.substr(tds_login::name_offset, sql_user.size()), sql_user);
  EXPECT_EQ(arrived.find("sa2"), std::string::npos);
}

}  // namespace
}  // namespace zub::testing
