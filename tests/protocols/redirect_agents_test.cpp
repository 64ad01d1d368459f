// Progress and Oracle redirects end to end: zubcc and zubss installed and started as services
// with configurations made by czub, a scripted server that redirects its client to a second
// listener, and client programs that follow the redirect the way real ones do.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <memory>

#include "tests/protocols/redirect_peers.h"
#include "tests/service/agent_world.h"
#include "tests/support/param_name.h"
#include "tests/support/pki.h"

namespace zub::testing {
namespace {

using test::fd_guard;
using test::redirect_server;

constexpr char server_session[] = "redir_s";
constexpr char client_session[] = "redir_c";
const std::string greeting = redirect_server::greeting;

uint16_t port_of_bytes(const std::string& reply) {
  return static_cast<uint16_t>((static_cast<unsigned char>(reply[8]) << 8) |
                               static_cast<unsigned char>(reply[9]));
}

// The reply in two pieces split after `at` bytes (0: in one piece).
std::vector<std::string> split_at(const std::string& reply, size_t at) {
  if (at == 0 || at >= reply.size()) return {reply};
  return {reply.substr(0, at), reply.substr(at)};
}

class redirect_agents : public agent_world {
 protected:
  // Starts both agents for a session of `protocol` in front of the scripted server.
  void start_agents(const std::string& protocol, int accept_timeout = 0) {
    const std::vector<std::string> options = {"-M", "-o", protocol, "-T",
                                              std::to_string(accept_timeout)};
    const std::string server_config =
        make_config("server", password_, server_subject, server_session, server_port_,
                    server_->first_port(), "/O=Zub Test/CN=client*", options);
    const std::string client_config =
        make_config("client", password_, client_subject, client_session, client_port_,
                    server_port_, "/O=Zub Test/CN=server*", options);
    install(server_session, zubss_program, server_config, password_);
    child_result r = start(server_session);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err << event_log_text();
    install(client_session, zubcc_program, client_config, password_);
    r = start(client_session);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err << event_log_text();
  }

  // A client program's connection to the client-mode agent, with bounded reads.
  int connect_client() { return connect_loopback(client_port_); }

  // The redirected connection carries bytes both ways, the server speaking first.
  void expect_redirected_connection_works(int fd, const std::string& probe) {
    EXPECT_EQ(recv_exact(fd, greeting.size()), greeting) << event_log_text();
    ASSERT_TRUE(send_all(fd, probe));
    EXPECT_EQ(recv_exact(fd, probe.size()), probe);
  }

  const std::string password_ = "redirect password";
  std::unique_ptr<redirect_server> server_;
  uint16_t server_port_ = free_port();
  uint16_t client_port_ = free_port();
};

// ---------------------------------------------------------------- Progress

class progress_redirect : public redirect_agents {
 protected:
  void SetUp() override {
    agent_world::SetUp();
    server_ = std::make_unique<redirect_server>(
        [](uint16_t second) { return std::vector<std::string>{test::progress_reply(true, second)}; },
        [](const std::string&) { return test::progress_request().size(); });
  }

  // Sends the request and reads the first reply of `size` bytes.
  std::string first_reply(int fd, size_t size = 24) {
    EXPECT_TRUE(send_all(fd, test::progress_request()));
    return recv_exact(fd, size);
  }
};

TEST_F(progress_redirect, redirect_is_followed_through_the_tunnel_whatever_the_reply_pieces) {
  ASSERT_NO_FATAL_FAILURE(start_agents("progress"));
  const std::string reply = test::progress_reply(true, server_->second_port());
  for (size_t split = 0; split < reply.size(); ++split) {
    SCOPED_TRACE("reply split after " + std::to_string(split) + " bytes");
    server_->set_reply([split](uint16_t second) {
      return split_at(test::progress_reply(true, second), split);
    });
    fd_guard control(connect_client());
    std::string got = first_reply(control.fd);
    ASSERT_EQ(got.size(), reply.size()) << event_log_text();
    EXPECT_EQ(server_->last_request(), test::progress_request());
    // Only the port differs: it names the client agent's rendezvous listener.
    for (size_t i = 0; i < reply.size(); ++i) {
      if (i != 8 && i != 9) {
        EXPECT_EQ(got[i], reply[i]) << "byte " << i;
      }
    }
    uint16_t rendezvous = port_of_bytes(got);
    EXPECT_NE(rendezvous, server_->second_port());

    fd_guard data(connect_loopback(rendezvous));
    ASSERT_GE(data.fd, 0);
    expect_redirected_connection_works(data.fd, "probe " + std::to_string(split));
    // The first connection relays on, unexamined.
    ASSERT_TRUE(send_all(control.fd, reply));
    EXPECT_EQ(recv_exact(control.fd, reply.size()), reply);
  }
  EXPECT_EQ(server_->second_accepted(), static_cast<int>(reply.size()));
  EXPECT_TRUE(wait_for_log("CONNECT session: redir_s, client: 127.0.0.1"));
  EXPECT_FALSE(logged("type: Progress data connection").empty()) << event_log_text();
}

TEST_F(progress_redirect, reply_without_redirect_passes_at_once_and_later_bytes_are_not_examined) {
  ASSERT_NO_FATAL_FAILURE(start_agents("progress"));
  // Six bytes whose signature bytes differ: nothing waits for the twentieth byte.
  const std::string short_reply = test::progress_reply(false, 0, 6);
  server_->set_reply([&](uint16_t) { return std::vector<std::string>{short_reply}; });
  fd_guard control(connect_client());
  EXPECT_EQ(first_reply(control.fd, short_reply.size()), short_reply) << event_log_text();
  // A later message that looks like a redirect reaches the client unchanged.
  const std::string lookalike = test::progress_reply(true, server_->second_port());
  ASSERT_TRUE(send_all(control.fd, lookalike));
  EXPECT_EQ(recv_exact(control.fd, lookalike.size()), lookalike);
  EXPECT_EQ(server_->second_accepted(), 0);
}

// Who tries the rendezvous port, and what each agent must do about it.
enum class first_comer {
  none,
  other_address,  // a connection from another address of this host
  other_user,     // a connection from the right address, made by another local user
};

struct rendezvous_case {
  std::string name;
  int accept_timeout;
  first_comer first;
  bool client_gets_through;  // false: the client program comes once the listener expired
  const char* logged;        // a line one of the agents writes
};

void PrintTo(const rendezvous_case& c, std::ostream* os) { *os << c.name; }

const rendezvous_case rendezvous_cases[] = {
    {"stranger is turned away and the client still gets through", 0, first_comer::other_address,
     true, "refused a connection from 127.0.0.2"},
    {"another local user is turned away and the client still gets through", 0,
     first_comer::other_user, true,
     "only the user of the control connection's peer may connect"},
    {"listener expires after accept_timeout", 1, first_comer::none, false,
     "client accept timeout"},
};

class progress_rendezvous : public progress_redirect,
                            public ::testing::WithParamInterface<rendezvous_case> {};

// A connection to the port from 127.0.0.2, another address of this host.
int connect_from_other_address(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from = test::loopback(0);
  from.sin_addr.s_addr = htonl(0x7f000002);
  sockaddr_in to = test::loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The connection is closed without a byte of the redirected connection reaching it.
bool turned_away(int fd) { return recv_exact(fd, 1, 10).empty() && peer_closed(fd, 10); }

TEST_P(progress_rendezvous, only_the_client_program_in_time_reaches_the_redirect) {
  const rendezvous_case& c = GetParam();
  if (c.first == first_comer::other_user && ::geteuid() != 0)
    GTEST_SKIP() << "only root can connect as another user";
  ASSERT_NO_FATAL_FAILURE(start_agents("progress", c.accept_timeout));
  fd_guard control(connect_client());
  std::string got = first_reply(control.fd);
  ASSERT_EQ(got.size(), 24u) << event_log_text();
  uint16_t rendezvous = port_of_bytes(got);
  if (c.first == first_comer::other_address) {
    fd_guard stranger(connect_from_other_address(rendezvous));
    ASSERT_GE(stranger.fd, 0);
    EXPECT_TRUE(turned_away(stranger.fd));
  } else if (c.first == first_comer::other_user) {
    const int other_user = test::run_in_child(
        [&] {
          fd_guard intruder(connect_loopback(rendezvous));
          return intruder.fd >= 0 && turned_away(intruder.fd) ? 0 : 1;
        },
        true);
    EXPECT_EQ(other_user, 0) << event_log_text();
  }
  if (c.client_gets_through) {
    fd_guard data(connect_loopback(rendezvous));
    ASSERT_GE(data.fd, 0);
    expect_redirected_connection_works(data.fd, "after " + c.name);
  } else {
    ASSERT_TRUE(wait_for_log(c.logged)) << event_log_text();
    // The port closes once the expired listener is gone.
    EXPECT_TRUE(wait_until([&] {
      fd_guard late(connect_loopback(rendezvous));
      return late.fd < 0;
    }))
        << "the rendezvous port still answers";
  }
  EXPECT_TRUE(wait_for_log(c.logged)) << event_log_text();
}

INSTANTIATE_TEST_SUITE_P(Table, progress_rendezvous, ::testing::ValuesIn(rendezvous_cases),
                         test::param_name());

// An SSL connection to the server-mode agent as a client-mode agent makes it, with the
// certificate given: what a peer sends after the handshake is up to the test.
class agent_peer {
 public:
  agent_peer(const std::string& dir, const std::string& name, uint16_t port) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (SSL_CTX_use_certificate_file(ctx_, (dir + "/" + name + ".pem").c_str(),
                                     SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, (dir + "/" + name + ".key").c_str(),
                                    SSL_FILETYPE_PEM) != 1)
      return;
    fd_ = connect_loopback(port);
    if (fd_ < 0) return;
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    connected_ = SSL_connect(ssl_) == 1;
  }
  ~agent_peer() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  bool connected() const { return connected_; }
  bool send(const std::string& bytes) {
    return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
           static_cast<int>(bytes.size());
  }
  // Up to n bytes within the socket's receive bound; fewer when the agent closed.
  std::string receive(size_t n) {
    std::string got;
    char buffer[4096];
    while (got.size() < n) {
      int r = SSL_read(ssl_, buffer, static_cast<int>(std::min(sizeof buffer, n - got.size())));
      if (r <= 0) break;
      got.append(buffer, static_cast<size_t>(r));
    }
    return got;
  }

 private:
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool connected_ = false;
};

std::string header_bytes(int is_new, int passive, uint16_t port) {
  return {static_cast<char>(is_new), static_cast<char>(passive), 0, 0, 0, 0,
          static_cast<char>(port >> 8), static_cast<char>(port & 0xff)};
}

TEST_F(progress_redirect, parked_connection_goes_only_to_the_peer_of_its_control_connection) {
  ASSERT_NO_FATAL_FAILURE(start_agents("progress"));
  const std::string dir = dir_.path();
  ASSERT_TRUE(test::make_leaf(dir, "ca", "peer_a", client_subject));
  ASSERT_TRUE(test::make_leaf(dir, "ca", "peer_b", "/O=Zub Test/CN=client other"));
  const uint16_t second = server_->second_port();

  agent_peer control(dir, "peer_a", server_port_);
  ASSERT_TRUE(control.connected());
  ASSERT_TRUE(control.send(header_bytes(1, 0, 0) + test::progress_request()));
  // The server agent passes the reply on unchanged and parks the redirected connection.
  EXPECT_EQ(control.receive(24), test::progress_reply(true, second)) << event_log_text();

  {
    agent_peer other(dir, "peer_b", server_port_);
    ASSERT_TRUE(other.connected()) << "the partner list admits CN=client other";
    ASSERT_TRUE(other.send(header_bytes(0, 1, second)));
    EXPECT_EQ(other.receive(1), "") << "another peer took the parked connection";
  }
  EXPECT_TRUE(wait_for_log("unable to find partner socket")) << event_log_text();

  agent_peer redirected(dir, "peer_a", server_port_);
  ASSERT_TRUE(redirected.connected());
  ASSERT_TRUE(redirected.send(header_bytes(0, 1, second) + "early"));
  EXPECT_EQ(redirected.receive(greeting.size()), greeting);
  EXPECT_EQ(redirected.receive(5), "early") << "the bytes behind the header were lost";
}

// ---------------------------------------------------------------- Oracle

class oracle_redirect : public redirect_agents {
 protected:
  void SetUp() override {
    agent_world::SetUp();
    server_ = std::make_unique<redirect_server>(
        [](uint16_t second) { return std::vector<std::string>{redirect_packet(second)}; },
        test::tns_request_size);
  }

  // A REDIRECT packet that names the second listener, with the connect data behind the
  // address as a server sends it, followed by `padding` bytes of filler.
  static std::string redirect_packet(uint16_t second, const std::string& host = "127.0.0.1",
                                     size_t padding = 0) {
    return test::tns_packet(
        5, std::string("\x00\x40", 2) + test::tns_address(host, std::to_string(second)) +
               std::string("\0(DESCRIPTION=(CONNECT_DATA=(SID=T)))", 36) + filler(padding));
  }

  static std::string filler(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
  }

  // The packet the client program must receive for `sent`: exactly the port text and the
  // length bytes differ.
  static std::string rewritten(std::string sent, uint16_t old_port, const std::string& new_port) {
    const std::string old_text = std::to_string(old_port);
    sent.replace(sent.find("(PORT=" + old_text) + 6, old_text.size(), new_port);
    sent[0] = static_cast<char>(sent.size() >> 8);
    sent[1] = static_cast<char>(sent.size() & 0xff);
    return sent;
  }

  std::string first_packet(int fd) {
    EXPECT_TRUE(send_all(fd, test::tns_connect()));
    return test::read_tns_packet(fd);
  }
};

TEST_F(oracle_redirect, redirect_address_is_rewritten_to_the_rendezvous_and_followed) {
  ASSERT_NO_FATAL_FAILURE(start_agents("oracle"));
  const std::string packet = redirect_packet(server_->second_port());
  for (size_t split : {size_t{0}, size_t{1}, size_t{2}, size_t{30}, packet.size() - 1}) {
    SCOPED_TRACE("packet split after " + std::to_string(split) + " bytes");
    server_->set_reply([split](uint16_t second) { return split_at(redirect_packet(second), split); });
    fd_guard control(connect_client());
    std::string got = first_packet(control.fd);
    EXPECT_EQ(server_->last_request(), test::tns_connect());
    test::tns_named named = test::tns_named_address(got);
    ASSERT_EQ(named.host, "127.0.0.1") << event_log_text();
    ASSERT_FALSE(named.port.empty());
    uint16_t rendezvous = static_cast<uint16_t>(std::stoi(named.port));
    EXPECT_EQ(got, rewritten(packet, server_->second_port(), named.port));

    fd_guard data(connect_loopback(rendezvous));
    ASSERT_GE(data.fd, 0);
    expect_redirected_connection_works(data.fd, "probe " + std::to_string(split));
  }
  EXPECT_FALSE(logged("type: Oracle data connection").empty()) << event_log_text();
}

// A first packet longer than the relay's back-pressure mark: the client-mode agent holds it
// whole for its examination, up to the longest a TNS length can declare.
struct long_packet_case {
  std::string name;
  bool redirect;
  size_t size;
};

void PrintTo(const long_packet_case& c, std::ostream* os) { *os << c.name; }

const long_packet_case long_packet_cases[] = {
    {"accept of 60000 bytes", false, 60000},
    {"accept of the longest length", false, 65535},
    {"redirect of 60000 bytes", true, 60000},
};

class oracle_long_first_packet : public oracle_redirect,
                                 public ::testing::WithParamInterface<long_packet_case> {
 protected:
  static std::string packet(const long_packet_case& c, uint16_t second) {
    if (c.redirect) {
      return redirect_packet(second, "127.0.0.1", c.size - redirect_packet(second).size());
    }
    return test::tns_packet(2, filler(c.size - 8));
  }
};

TEST_P(oracle_long_first_packet, arrives_whole_and_the_connection_goes_on) {
  const long_packet_case& c = GetParam();
  server_->set_reply([&](uint16_t second) { return std::vector<std::string>{packet(c, second)}; });
  ASSERT_NO_FATAL_FAILURE(start_agents("oracle"));
  fd_guard control(connect_client());
  const std::string sent = packet(c, server_->second_port());
  ASSERT_EQ(sent.size(), c.size);
  std::string got = first_packet(control.fd);
  ASSERT_EQ(got.size(), test::tns_request_size(got)) << "the first packet stalled in the agents\n"
                                                     << event_log_text();
  if (c.redirect) {
    test::tns_named named = test::tns_named_address(got);
    ASSERT_FALSE(named.port.empty());
    EXPECT_TRUE(got == rewritten(sent, server_->second_port(), named.port));
    fd_guard data(connect_loopback(static_cast<uint16_t>(std::stoi(named.port))));
    ASSERT_GE(data.fd, 0);
    expect_redirected_connection_works(data.fd, "after a long redirect");
  } else {
    EXPECT_TRUE(got == sent);
    EXPECT_EQ(server_->second_accepted(), 0);
  }
  // The first connection relays on, unexamined.
  ASSERT_TRUE(send_all(control.fd, sent));
  EXPECT_TRUE(recv_exact(control.fd, sent.size()) == sent);
}

INSTANTIATE_TEST_SUITE_P(Table, oracle_long_first_packet, ::testing::ValuesIn(long_packet_cases),
                         test::param_name());

// A REDIRECT packet that holds only the length of its data, and the DATA packet behind it
// that holds the data: the address text, a NUL and the connect data for the new address.
std::string redirect_in_two_packets(const std::string& address) {
  const std::string data =
      address + std::string("\0(DESCRIPTION=(CONNECT_DATA=(SERVICE_NAME=T)))", 46);
  const size_t n = data.size();
  return test::tns_packet(5, {static_cast<char>(n >> 8), static_cast<char>(n & 0xff)}) +
         test::tns_packet(6, std::string(2, '\0') + data);
}

// The redirect data length of a REDIRECT packet and the data of the DATA packet behind it.
struct two_packet_redirect {
  size_t declared = 0;
  std::string data;
};

two_packet_redirect read_two_packet_redirect(int fd) {
  const std::string redirect = test::read_tns_packet(fd);
  const std::string data = test::read_tns_packet(fd);
  if (redirect.size() != 10 || redirect[4] != 5 || data.size() < 10 || data[4] != 6) return {};
  return {test::tns_request_size(redirect.substr(8)), data.substr(10)};
}

// The form python-oracledb's thin mode expects: the agents rewrite the address in the DATA
// packet and the data length in the REDIRECT packet, and the client program follows the
// redirect to the rendezvous, through the tunnel, whatever the pieces the packets come in.
TEST_F(oracle_redirect, redirect_data_in_the_packet_behind_is_rewritten_and_followed) {
  ASSERT_NO_FATAL_FAILURE(start_agents("oracle"));
  const std::string reply = redirect_in_two_packets(
      test::tns_address("127.0.0.1", std::to_string(server_->second_port())));
  for (size_t split :
       {size_t{0}, size_t{5}, size_t{10}, size_t{12}, size_t{40}, reply.size() - 1}) {
    SCOPED_TRACE("reply split after " + std::to_string(split) + " bytes");
    server_->set_reply([split](uint16_t second) {
      return split_at(
          redirect_in_two_packets(test::tns_address("127.0.0.1", std::to_string(second))), split);
    });
    fd_guard control(connect_client());
    ASSERT_TRUE(send_all(control.fd, test::tns_connect()));
    const two_packet_redirect got = read_two_packet_redirect(control.fd);
    ASSERT_FALSE(got.data.empty()) << event_log_text();
    EXPECT_EQ(got.declared, got.data.size());
    const test::tns_named named = test::tns_named_address(got.data);
    ASSERT_EQ(named.host, "127.0.0.1");
    EXPECT_NE(named.port, std::to_string(server_->second_port()));
    EXPECT_EQ(got.data, test::tns_address("127.0.0.1", named.port) +
                            std::string("\0(DESCRIPTION=(CONNECT_DATA=(SERVICE_NAME=T)))", 46));

    fd_guard data(connect_loopback(static_cast<uint16_t>(std::stoi(named.port))));
    ASSERT_GE(data.fd, 0);
    expect_redirected_connection_works(data.fd, "probe " + std::to_string(split));
  }
  // One connection to the second listener for each redirect: the parked one that the client
  // program reached through the tunnel.
  EXPECT_EQ(server_->second_accepted(), 6);
}

// A listener that first asks for the CONNECT packet again (RESEND), as Oracle's listeners
// before 23ai do: the RESEND reaches the client program at once, and the redirect that
// answers the second CONNECT is rewritten and followed through the tunnel.
TEST_F(oracle_redirect, redirect_after_a_resend_is_rewritten_and_followed) {
  const std::string resend = test::tns_packet(11, "");
  server_->ask_again_with(resend);
  server_->set_reply([](uint16_t second) {
    return std::vector<std::string>{
        redirect_in_two_packets(test::tns_address("127.0.0.1", std::to_string(second)))};
  });
  ASSERT_NO_FATAL_FAILURE(start_agents("oracle"));
  fd_guard control(connect_client());
  ASSERT_TRUE(send_all(control.fd, test::tns_connect()));
  EXPECT_EQ(test::read_tns_packet(control.fd), resend) << event_log_text();
  ASSERT_TRUE(send_all(control.fd, test::tns_connect()));
  const two_packet_redirect got = read_two_packet_redirect(control.fd);
  const test::tns_named named = test::tns_named_address(got.data);
  ASSERT_EQ(named.host, "127.0.0.1") << event_log_text();
  EXPECT_NE(named.port, std::to_string(server_->second_port()));
  fd_guard data(connect_loopback(static_cast<uint16_t>(std::stoi(named.port))));
  ASSERT_GE(data.fd, 0);
  expect_redirected_connection_works(data.fd, "probe after a resend");
  EXPECT_EQ(server_->second_accepted(), 1);
}

// python-oracledb in thin mode, a real Oracle client, reads its redirect data from the DATA
// packet behind a REDIRECT packet. It follows the rewritten redirect through the tunnel: the
// second listener, which refuses the service, gets one connection, the one the server agent
// parked, and on it the client's CONNECT packet with the connect data of the redirect.
TEST_F(oracle_redirect, real_thin_client_follows_a_two_packet_redirect_through_the_tunnel) {
  server_->set_reply([](uint16_t second) {
    return std::vector<std::string>{
        redirect_in_two_packets(test::tns_address("127.0.0.1", std::to_string(second)))};
  });
  const std::string refusal = "(DESCRIPTION=(ERR=12514))";
  server_->answer_on_second(
      test::tns_packet(4, std::string{0, 0, 0, static_cast<char>(refusal.size())} + refusal));
  ASSERT_NO_FATAL_FAILURE(start_agents("oracle"));
  const std::string script =
      "import sys, oracledb\n"
      "try:\n"
      "    oracledb.connect(user='u', password='p', dsn='127.0.0.1:%s/T' % sys.argv[1],\n"
      "                     tcp_connect_timeout=5)\n"
      "except oracledb.Error as e:\n"
      "    print(e)\n";
  const std::string carried = "type: Oracle data connection. dname: /O=Zub Test/CN=client";
  auto carried_lines = [&] {
    std::vector<std::string> lines;
    for (const std::string& text : logged("DISCONNECT session: redir_s"))
      if (text.find(carried) != std::string::npos) lines.push_back(text);
    return lines;
  };
  // Once straight away, once after the listener asked for the CONNECT packet again.
  for (const bool resend : {false, true}) {
    SCOPED_TRACE(resend ? "after a RESEND" : "without a RESEND");
    const int round = resend ? 2 : 1;
    server_->ask_again_with(resend ? test::tns_packet(11, "") : "");
    child_result r =
        run_program({"/usr/bin/python3", "-c", script, std::to_string(client_port_)}, "", {}, 60s);
    ASSERT_EQ(r.err.find("No module named 'oracledb'"), std::string::npos)
        << "python3-oracledb is missing: scripts/setup.sh installs it";
    // The real CONNECT packet crossed both agents whole.
    const std::string request = server_->last_request();
    ASSERT_GE(request.size(), 8u) << r.out << r.err;
    EXPECT_EQ(test::tns_request_size(request), request.size());
    EXPECT_EQ(request[4], 1) << "not a CONNECT packet";
    // The client's CONNECT to the redirect's address came through the parked connection:
    // the second listener got one connection, the server agent's data end, and it carried
    // exactly the CONNECT packet that listener read.
    ASSERT_TRUE(wait_until([&] { return carried_lines().size() == size_t(round); }))
        << r.out << r.err << event_log_text();
    const std::string redirected = server_->last_second_request();
    ASSERT_GE(redirected.size(), 8u);
    EXPECT_EQ(redirected[4], 1) << "not a CONNECT packet";
    EXPECT_NE(redirected.find("(SERVICE_NAME=T)"), std::string::npos);
    EXPECT_EQ(server_->second_accepted(), round) << "the client went to the second listener itself";
    EXPECT_NE(carried_lines().back().find("bytes in: " + std::to_string(redirected.size()) + ","),
              std::string::npos)
        << carried_lines().back();
  }
}

// A first reply the agents must not carry as a redirect: the client program is never sent
// anywhere but through the tunnel.
struct bad_packet_case {
  std::string name;
  std::string reply;
  const char* message;
};

void PrintTo(const bad_packet_case& c, std::ostream* os) { *os << c.name; }

const bad_packet_case bad_packet_cases[] = {
    {"host name", test::tns_packet(5, test::tns_address("db.example.com", "1521")),
     "unexpected response (hosts) from oracle server"},
    {"port over 65535", test::tns_packet(5, test::tns_address("127.0.0.1", "70000")),
     "unexpected response (ports) from oracle server"},
    {"REDIRECT of another address form",
     test::tns_packet(5, "(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=127.0.0.1)(PORT=1521)))"),
     "unexpected response (redirect) from oracle server"},
    {"host name in the packet behind",
     redirect_in_two_packets(test::tns_address("db.example.com", "1521")),
     "unexpected response (hosts) from oracle server"},
    {"no DATA packet behind",
     test::tns_packet(5, std::string{0, 20}) + test::tns_packet(12, std::string(20, 'x')),
     "unexpected response (redirect) from oracle server"},
};

class oracle_bad_redirect : public oracle_redirect,
                            public ::testing::WithParamInterface<bad_packet_case> {};

TEST_P(oracle_bad_redirect, closes_the_connection_with_a_message) {
  const bad_packet_case& c = GetParam();
  server_->set_reply([&](uint16_t) { return std::vector<std::string>{c.reply}; });
  ASSERT_NO_FATAL_FAILURE(start_agents("oracle"));
  fd_guard control(connect_client());
  ASSERT_TRUE(send_all(control.fd, test::tns_connect()));
  EXPECT_EQ(recv_exact(control.fd, 1, 20), "") << "the client program got the reply";
  EXPECT_TRUE(peer_closed(control.fd, 20));
  EXPECT_TRUE(wait_for_log(c.message)) << event_log_text();
  EXPECT_EQ(server_->second_accepted(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, oracle_bad_redirect, ::testing::ValuesIn(bad_packet_cases),
                         test::param_name());

}  // namespace
}  // namespace zub::testing
