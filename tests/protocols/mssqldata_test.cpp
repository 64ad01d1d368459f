// MS SQL login mapping end to end: FreeTDS's tsql logs in through the client agent zubcc and
// the server agent zubserve to a small scripted TDS server written here, which records every
// byte it receives and acknowledges the login. A tap between tsql and zubcc records what the
// client sent, so the two can be compared byte for byte.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocols/mssql_login.h"
#include "tests/protocols/agent_pairs.h"

namespace zub::test {
namespace {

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

// A TDS server as far as a login needs one: every client message (packets up to one with the
// last-packet bit) is answered, the first with a login acknowledgement and a done token that
// carries the process id, every later one with a done token.
class scripted_tds_server {
 public:
  scripted_tds_server() {
    uint16_t port = 0;
    listener_ = loopback_listener(&port);
    port_ = port;
    thread_ = std::thread([this] { run(); });
  }
  ~scripted_tds_server() {
    stop_ = true;
    thread_.join();
  }

  int port() const { return port_; }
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

  void serve(int fd) {
    std::string pending;
    bool logged_in = false;
    char buffer[4096];
    while (!stop_) {
      if (!readable(fd)) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      received_.add(buffer, static_cast<std::size_t>(n));
      pending.append(buffer, static_cast<std::size_t>(n));
      while (take_message(pending)) {
        send_all(fd, packet(logged_in ? done(0) : login_acknowledgement() + done(1)));
        logged_in = true;
      }
    }
  }

  void run() {
    while (!stop_) {
      if (!readable(listener_.fd)) continue;
      fd_guard client(::accept(listener_.fd, nullptr, nullptr));
      if (client.fd >= 0) serve(client.fd);
    }
  }

  fd_guard listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  recorded_bytes received_;
  std::thread thread_;
};

// Relays the connections of a client program to a port and records what the client sent.
class recording_tap {
 public:
  explicit recording_tap(int target_port) : target_port_(target_port) {
    uint16_t port = 0;
    listener_ = loopback_listener(&port);
    port_ = port;
    thread_ = std::thread([this] { run(); });
  }
  ~recording_tap() {
    stop_ = true;
    thread_.join();
  }

  int port() const { return port_; }
  std::string from_client() const { return from_client_.text(); }

 private:
  void relay(int client, int target) {
    char buffer[16384];
    while (!stop_) {
      pollfd p[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
      if (::poll(p, 2, 100) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!p[i].revents) continue;
        const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        if (i == 0) from_client_.add(buffer, static_cast<std::size_t>(n));
        send_all(p[1 - i].fd, buffer, static_cast<std::size_t>(n));
      }
    }
  }

  void run() {
    while (!stop_) {
      if (!readable(listener_.fd)) continue;
      fd_guard client(::accept(listener_.fd, nullptr, nullptr));
      fd_guard target(connect_loopback(target_port_));
      if (client.fd >= 0 && target.fd >= 0) relay(client.fd, target.fd);
    }
  }

  int target_port_;
  fd_guard listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  recorded_bytes from_client_;
  std::thread thread_;
};

child_result tsql(int port, const std::string& tds_version, const std::string& user) {
  return run_program(
      {"tsql", "-H", "127.0.0.1", "-p", std::to_string(port), "-U", user, "-P", "secret"}, "quit\n",
      {{"TDSVER", tds_version}}, std::chrono::seconds(40));
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

const std::string sql_user = "sqluser";

class MssqlMapping : public agent_pairs {
 protected:
  static session_def mssql_session(const std::string& session, int server_port,
                                   const std::string& name) {
    session_def def;
    def.name = session;
    def.login = "mssql";
    def.serverport = std::to_string(server_port);
    def.partners = {{"/O=Zub Test/CN=client*", name}};
    return def;
  }
};

struct login_run {
  const char* tds_version;
  const char* user;
};

TEST_F(MssqlMapping, TsqlLogsInAsTheMappedUserAndEveryOtherByteArrivesUnchanged) {
  scripted_tds_server sql_server;
  agent_pair& pair = start_pair(mssql_session("sql", sql_server.port(), sql_user));
  ASSERT_TRUE(pair.ok());
  const std::string warning = "WAR Warning! Old username \"alice\" is incorrect.\n";

  std::size_t seen = 0;  // bytes the SQL server had received before this run
  for (const login_run& run :
       {login_run{"5.0", "alice"}, login_run{"4.2", "alice"}, login_run{"5.0", "sqluser"}}) {
    SCOPED_TRACE(std::string("TDS ") + run.tds_version + " as " + run.user);
    const std::size_t warnings = occurrences(pair.server().log(), warning);
    recording_tap tap(pair.client_port());
    child_result r = tsql(tap.port(), run.tds_version, run.user);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err << pair.server().log();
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
    EXPECT_EQ(occurrences(pair.server().log(), warning), warnings + (other_user ? 1 : 0))
        << pair.server().log();
  }
  EXPECT_NE(pair.server().log().find("type: MS SQL server"), std::string::npos);
}

TEST_F(MssqlMapping, LoginsThatCannotBeMappedCloseBeforeTheServerGetsAByte) {
  scripted_tds_server sql_server;
  // A TDS 7 client starts with a pre-login packet, whose user name would be elsewhere.
  agent_pair& pair = start_pair(mssql_session("sql", sql_server.port(), sql_user));
  ASSERT_TRUE(pair.ok());
  child_result tds7 = tsql(pair.client_port(), "7.4", "alice");
  EXPECT_NE(tds7.exit_code, 0) << tds7.out;
  EXPECT_NE(pair.server().log().find("First packet for SQL login module is not a TDS 4.2/5.0 "
                                     "login (packet type 18)\n"),
            std::string::npos)
      << pair.server().log();

  // A mapped name that the login packet cannot hold is never cut to fit.
  agent_pair& long_name =
      start_pair(mssql_session("sqllong", sql_server.port(), std::string(31, 'u')));
  ASSERT_TRUE(long_name.ok());
  child_result cut = tsql(long_name.client_port(), "5.0", "alice");
  EXPECT_NE(cut.exit_code, 0) << cut.out;
  EXPECT_NE(long_name.server().log().find(
                "Mapped name for SQL login module is longer than 30 characters\n"),
            std::string::npos)
      << long_name.server().log();

  EXPECT_EQ(sql_server.received().size(), 0u);
}

}  // namespace
}  // namespace zub::test
