// A clean end is clean on the wire between the agents. The test speaks as the other agent
// itself (OpenSSL on a blocking socket, with the test PKI's certificates), so that it sees
// what the real agent does at the end: the real agent ends its stream first with its close
// notification, the test's agent still sends its last bytes after that and then its own close
// notification, and the real agent must take those bytes on to its plain side and close the
// connection with a FIN once it has read the notification - never with a reset, which would
// tell the other agent that a complete transfer was cut. And the last bytes that come with
// the close notification are examined like any others where the session maps logins.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "tests/support/param_name.h"
#include "tests/tunnel/client_core.h"
#include "tests/tunnel/server_agent.h"
#include "tests/tunnel/tunnel_support.h"

namespace zub::test {
namespace {

constexpr std::size_t last_bytes = 100000;

struct clean_end_case {
  const char* name;
  bool real_client_agent;  // the test is the server agent; else the client agent
  int tls_version;
};

const clean_end_case clean_end_cases[] = {
    {"client agent TLS 1.2", true, TLS1_2_VERSION},
    {"client agent TLS 1.3", true, TLS1_3_VERSION},
    {"server agent TLS 1.2", false, TLS1_2_VERSION},
    {"server agent TLS 1.3", false, TLS1_3_VERSION},
};

// Reads to the end of the stream: 0 for a clean end, else the error that ended it.
int read_to_end(int fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    return n == 0 ? 0 : errno;
  }
}

std::string pattern(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i % 253);
  return bytes;
}

// The other agent's end of the SSL connection, on a blocking socket with bounded waits.
class peer_agent {
 public:
  peer_agent(bool server, int version) : ctx_(SSL_CTX_new(TLS_method())) {
    const test_pki& pki = shared_pki();
    SSL_CTX_set_min_proto_version(ctx_, version);
    SSL_CTX_set_max_proto_version(ctx_, version);
    const std::string& cert = server ? pki.server_cert : pki.client_cert;
    const std::string& key = server ? pki.server_key : pki.client_key;
    ok_ = SSL_CTX_use_certificate_file(ctx_, cert.c_str(), SSL_FILETYPE_PEM) == 1 &&
          SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) == 1 &&
          SSL_CTX_load_verify_locations(ctx_, pki.ca_cert.c_str(), nullptr) == 1;
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  }
  ~peer_agent() {
    if (ssl_) SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }

  // Runs the handshake on a connected socket (which stays the caller's).
  bool start(int fd, bool server) {
    if (!ok_) return false;
    set_receive_bound(fd, 30);
    fd_ = fd;
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd);
    return (server ? SSL_accept(ssl_) : SSL_connect(ssl_)) == 1;
  }

  // Reads application bytes until the real agent's close notification; false when the stream
  // ended any other way.
  bool read_to_close_notify(std::string& into) {
    char buffer[16384];
    for (;;) {
      const int n = SSL_read(ssl_, buffer, sizeof buffer);
      if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      return SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN;
    }
  }

  bool write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const int n = SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done));
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Sends this agent's close notification; the real agent's came already.
  bool close_notify() { return SSL_shutdown(ssl_) == 1; }

  // Sends the bytes and then this agent's close notification in one write to the socket, so
  // that the real agent reads both in one pass.
  bool write_and_close_notify_at_once(const std::string& bytes) {
    BIO* held = BIO_new(BIO_s_mem());
    if (!held) return false;
    SSL_set0_wbio(ssl_, held);  // the SSL object owns it from here on
    if (!write(bytes) || SSL_shutdown(ssl_) < 0) return false;
    char* data = nullptr;
    const long size = BIO_get_mem_data(held, &data);
    return size > 0 && send_all(fd_, std::string(data, static_cast<std::size_t>(size)));
  }

  // How the TCP connection under the SSL stream ends once both notifications have passed: 0
  // for a FIN, else the error of the read (ECONNRESET for a reset).
  int tcp_end() {
    char byte;
    const ssize_t n = ::recv(fd_, &byte, 1, 0);
    if (n == 0) return 0;
    return n < 0 ? errno : -1;
  }

 private:
  SSL_CTX* ctx_;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool ok_ = false;
};

agent_identity client_identity() {
  const test_pki& pki = shared_pki();
  return {pki.client_cert, pki.client_key, pki.ca_cert};
}

// A case that runs one real agent beside the test's own, with the shared certificates.
template <typename Case>
class BesideARealAgent : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shared_pki().ok);
    ASSERT_TRUE(shared_server_template().ok);
  }
  temp_dir dir_;
};

using CleanEnd = BesideARealAgent<clean_end_case>;

TEST_P(CleanEnd, TheRealAgentTakesLastBytesAfterItsCloseNotifyAndClosesWithoutAReset) {
  const clean_end_case& c = GetParam();
  // What the real agent's plain side sends before it ends its stream, and what the test's
  // agent sends after the real agent's close notification.
  const std::string first = "the stream of the real agent's plain side, ended by a half-close";
  const std::string tail = pattern(last_bytes);
  peer_agent peer(c.real_client_agent, c.tls_version);
  std::string peer_got;
  bool peer_saw_close_notify = false;
  bool peer_sent_all = false;
  int tcp_end = -2;
  auto speak_as_other_agent = [&](int fd, bool server) {
    if (!peer.start(fd, server)) return;
    peer_saw_close_notify = peer.read_to_close_notify(peer_got);
    peer_sent_all = peer_saw_close_notify && peer.write(tail) && peer.close_notify();
    tcp_end = peer.tcp_end();
  };

  std::string plain_got;
  int plain_end = -2;
  if (c.real_client_agent) {
    // The test is the server agent; a client program talks to the real client agent.
    uint16_t port = 0;
    fd_guard listener = loopback_listener(&port);
    session_def def;
    def.name = "cli";
    def.serverport = std::to_string(port);
    def.partners = {{test_pki::server_subject}};
    client_core agent(def, dir_.file("client.log"), client_identity());
    ASSERT_TRUE(agent.ok()) << read_file(dir_.file("client.log"));
    std::thread other_agent([&] {
      fd_guard accepted(::accept(listener.fd, nullptr, nullptr));
      if (accepted.fd >= 0) speak_as_other_agent(accepted.fd, true);
    });
    fd_guard program(connect_loopback(agent.port()));
    ASSERT_GE(program.fd, 0);
    set_receive_bound(program.fd, 60);
    ASSERT_TRUE(send_all(program.fd, first));
    ::shutdown(program.fd, SHUT_WR);
    plain_end = read_to_end(program.fd, plain_got);
    other_agent.join();
    EXPECT_EQ(read_file(dir_.file("client.log")).find("WAR"), std::string::npos)
        << read_file(dir_.file("client.log"));
  } else {
    // The test is the client agent; the real server agent relays to a server that sends
    // its stream, half-closes and reads the client's to its end.
    uint16_t port = 0;
    fd_guard listener = loopback_listener(&port);
    std::thread server([&] {
      fd_guard accepted(::accept(listener.fd, nullptr, nullptr));
      if (accepted.fd < 0) return;
      set_receive_bound(accepted.fd, 60);
      send_all(accepted.fd, first);
      ::shutdown(accepted.fd, SHUT_WR);
      plain_end = read_to_end(accepted.fd, plain_got);
    });
    session_def def;
    def.serverport = std::to_string(port);
    def.partners = {{test_pki::client_subject}};
    server_agent agent(dir_, def);
    ASSERT_TRUE(agent.ok()) << agent.log();
    fd_guard to_agent(connect_loopback(agent.port()));
    ASSERT_GE(to_agent.fd, 0);
    speak_as_other_agent(to_agent.fd, false);
    server.join();
    EXPECT_EQ(agent.log().find("WAR"), std::string::npos) << agent.log();
  }

  EXPECT_TRUE(peer_saw_close_notify)
      << "the real agent's stream did not end with its close notification";
  EXPECT_EQ(peer_got, first);
  EXPECT_TRUE(peer_sent_all)
      << "the real agent did not take the bytes sent after its close notification";
  EXPECT_EQ(tcp_end, 0) << "the connection between the agents ended with "
                        << std::strerror(tcp_end);
  EXPECT_TRUE(plain_got == tail) << "the plain side got " << plain_got.size() << " of "
                                 << tail.size() << " bytes";
  EXPECT_EQ(plain_end, 0) << "the plain side's stream ended with " << std::strerror(plain_end);
}

INSTANTIATE_TEST_SUITE_P(Table, CleanEnd, testing::ValuesIn(clean_end_cases), param_name());

// The server-mode agent of a session that maps logins examines what the client agent sends
// before the real server gets it. When the client agent's last bytes come together with its
// close notification, after the server has ended its own stream, they are examined as the
// connection ends; a refusal then ends the server's connection too, as it does at any other
// time, instead of leaving it open with the refused bytes (and a loop that wants to write
// them).
struct refused_last_case {
  const char* name;
  const char* login;
  std::string refused;  // what the client agent sends last
  const char* message;  // the server agent's line about it
};

const refused_last_case refused_last_cases[] = {
    {"http", "http", "GET / HTTP/1.1\r\nX-A: 1\x0b\r\n\r\n",
     "bad HTTP header line. control character in value"},
    {"mssql", "mssql", std::string("\x12\x01\x00\x08\x00\x00\x00\x00", 8),
     "First packet for SQL login module is not a TDS 4.2/5.0 login"},
};

void PrintTo(const refused_last_case& c, std::ostream* os) { *os << c.name; }

using RefusedLastBytes = BesideARealAgent<refused_last_case>;

TEST_P(RefusedLastBytes, EndTheServersConnection) {
  const refused_last_case& c = GetParam();
  // The real server ends its stream at once and then reads the client's to its end.
  uint16_t port = 0;
  fd_guard listener = loopback_listener(&port);
  std::string server_got;
  int server_end = -2;
  std::thread server([&] {
    fd_guard accepted(::accept(listener.fd, nullptr, nullptr));
    if (accepted.fd < 0) return;
    set_receive_bound(accepted.fd, 60);
    ::shutdown(accepted.fd, SHUT_WR);
    server_end = read_to_end(accepted.fd, server_got);
  });
  session_def def;
  def.serverport = std::to_string(port);
  def.login = c.login;
  def.partners = {{test_pki::client_subject, "mapped"}};
  server_agent agent(dir_, def);
  ASSERT_TRUE(agent.ok()) << agent.log();

  peer_agent peer(false, TLS1_3_VERSION);
  fd_guard to_agent(connect_loopback(agent.port()));
  ASSERT_GE(to_agent.fd, 0);
  ASSERT_TRUE(peer.start(to_agent.fd, false));
  std::string peer_got;
  EXPECT_TRUE(peer.read_to_close_notify(peer_got)) << "the server's end did not come";
  EXPECT_TRUE(peer.write_and_close_notify_at_once(c.refused));
  server.join();

  EXPECT_TRUE(server_got.empty()) << server_got;
  EXPECT_TRUE(server_end == 0 || server_end == ECONNRESET)
      << "the server's connection did not end: " << std::strerror(server_end);
  EXPECT_NE(peer.tcp_end(), EAGAIN) << "the connection between the agents stays open";
  EXPECT_TRUE(wait_until([&] { return agent.log().find(c.message) != std::string::npos; }))
      << agent.log();
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedLastBytes, testing::ValuesIn(refused_last_cases),
                         param_name());

}  // namespace
}  // namespace zub::test
