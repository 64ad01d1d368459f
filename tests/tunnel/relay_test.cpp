// End to end: the client-mode core in this process, the real zubserve as a child process
// with a configuration made by czub, and a real echo server on loopback.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "tests/tunnel/client_core.h"
#include "tests/tunnel/server_agent.h"
#include "tests/tunnel/tunnel_support.h"
#include "iolib/proxysettings.h"

namespace zub::test {
namespace {

agent_identity client_identity() {
  const test_pki& pki = shared_pki();
  return {pki.client_cert, pki.client_key, pki.ca_cert};
}

// Lines of a log that start with a prefix.
std::vector<std::string> lines_starting(const std::vector<std::string>& lines,
                                        const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines)
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

std::string regex_escape(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\/])");
  return std::regex_replace(text, special, R"(\$&)");
}

// True for a line that says `text` about one connection of `session`, which it names with
// the connection's client.
bool about_connection(const std::string& line, const std::string& text,
                      const std::string& session) {
  return std::regex_match(line, std::regex(regex_escape(text + " (session: " + session +
                                                        ", client: ") +
                                           R"(127\.0\.0\.1:[0-9]+\))"));
}

int lines_about_connection(const std::string& log, const std::string& text,
                           const std::string& session) {
  int n = 0;
  for (const std::string& line : lines_of(log)) n += about_connection(line, text, session);
  return n;
}

class Tunnel : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shared_pki().ok);
    ASSERT_TRUE(shared_server_template().ok) << read_file(shared_pki().dir + "/czub.log");
  }

  // Starts zubserve in front of the echo server, and the client core in front of zubserve.
  void start(session_def server_def = {}, session_def client_def = {},
             agent_identity identity = client_identity()) {
    server_def.name = "tun";
    if (server_def.serverport.empty()) server_def.serverport = std::to_string(echo_.port());
    if (server_def.partners.empty())
      server_def.partners = {{test_pki::client_subject, "mapped"}};
    server_ = std::make_unique<server_agent>(dir_, server_def);
    ASSERT_TRUE(server_->ok()) << server_->log() << read_file(dir_.file("czub.log"));
    client_def.name = "cli";
    client_def.serverport = std::to_string(server_->port());
    if (client_def.partners.empty()) client_def.partners = {{test_pki::server_subject}};
    client_ = std::make_unique<client_core>(client_def, client_log(), identity);
    ASSERT_TRUE(client_->ok()) << read_file(client_log());
  }

  std::string client_log() const { return dir_.file("client.log"); }

  temp_dir dir_;
  echo_server echo_;
  std::unique_ptr<server_agent> server_;
  std::unique_ptr<client_core> client_;
};

TEST_F(Tunnel, SmallMessageRelaysAndBothAgentsLogTheConnection) {
  start();
  int fd = connect_loopback(client_->port());
  ASSERT_GE(fd, 0);
  int my_port = local_port(fd);
  const std::string message = "hello through the tunnel\n";
  ASSERT_TRUE(send_all(fd, message.data(), message.size()));
  EXPECT_EQ(recv_exact(fd, message.size()), message);
  close(fd);

  ASSERT_TRUE(wait_until([&] {
    return lines_starting(server_->log_lines(), "INF DISCONNECT").size() == 1 &&
           lines_starting(lines_of(read_file(client_log())), "INF DISCONNECT").size() == 1;
  })) << server_->log() << read_file(client_log());

  std::string n = std::to_string(message.size());
  std::string zub = "127.0.0.1:" + std::to_string(server_->port());
  std::string me = "127.0.0.1:" + std::to_string(my_port);
  std::string echo = "127.0.0.1:" + std::to_string(echo_.port());

  // Client mode: the client program on the plain end, the server agent behind the SSL end.
  auto client_lines = lines_of(read_file(client_log()));
  ASSERT_EQ(client_lines.size(), 3u) << read_file(client_log());
  EXPECT_EQ(client_lines[0], "INF CONNECT session: cli, client: " + me +
                                 ", server: N/A, type: data connection. dname: N/A, cipher: N/A");
  std::smatch cipher;
  ASSERT_TRUE(std::regex_match(
      client_lines[1], cipher,
      std::regex(regex_escape("INF CONNECT session: cli, client: " + me + ", server: " + zub +
                              ", type: data connection. dname: " + test_pki::server_subject +
                              ", cipher: ") +
                 "([A-Z0-9_-]+)")))
      << client_lines[1];
  std::string c = cipher[1];
  EXPECT_TRUE(std::regex_match(
      client_lines[2],
      std::regex(regex_escape("INF DISCONNECT session: cli, client: " + me + ", server: " + zub +
                              ", type: data connection. dname: " + test_pki::server_subject +
                              ", cipher: " + c + ". seconds: ") +
                 "[0-9]+" + regex_escape(", bytes in: " + n + ", bytes out: " + n))))
      << client_lines[2];

  // Server mode: the client agent behind the SSL end, the real server on the plain end, which
  // is made only once the peer has been admitted: the handshake's line has no server yet, the
  // line of the completed connect to the real server comes after it.
  auto server_lines = server_->log_lines();
  ASSERT_EQ(server_lines.size(), 4u) << server_->log();
  const std::string peer = R"(127\.0\.0\.1:[0-9]+)";
  EXPECT_TRUE(std::regex_match(
      server_lines[0],
      std::regex("INF CONNECT session: tun, client: " + peer +
                 regex_escape(", server: N/A, type: N/A. dname: N/A, cipher: N/A"))))
      << server_lines[0];
  EXPECT_TRUE(std::regex_match(
      server_lines[1],
      std::regex("INF CONNECT session: tun, client: " + peer +
                 regex_escape(", server: N/A, type: N/A. dname: " + std::string(test_pki::client_subject) +
                              ", cipher: " + c))))
      << server_lines[1];
  EXPECT_TRUE(std::regex_match(
      server_lines[2],
      std::regex("INF CONNECT session: tun, client: " + peer +
                 regex_escape(", server: " + echo + ", type: data connection. dname: " +
                              test_pki::client_subject + ", cipher: " + c))))
      << server_lines[2];
  EXPECT_TRUE(std::regex_match(
      server_lines[3],
      std::regex("INF DISCONNECT session: tun, client: " + peer +
                 regex_escape(", server: " + echo + ", type: data connection. dname: " +
                              test_pki::client_subject + ", cipher: " + c + ". seconds: ") +
                 "[0-9]+" + regex_escape(", bytes in: " + n + ", bytes out: " + n))))
      << server_lines[3];
}

TEST_F(Tunnel, FiftyMebibytesRelayByteExactWithASlowReader) {
  start();
  int fd = connect_loopback(client_->port());
  ASSERT_GE(fd, 0);
  const size_t size = 50u << 20;
  std::string data(size, '\0');
  std::mt19937_64 random(42);
  for (size_t i = 0; i + 8 <= size; i += 8) {
    uint64_t v = random();
    std::memcpy(&data[i], &v, 8);
  }
  std::atomic<bool> sent{false};
  std::thread writer([&] { sent = send_all(fd, data.data(), data.size()); });

  std::string got;
  got.reserve(size);
  char buffer[65536];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  while (got.size() < size && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    // The first mebibytes are taken slowly, so that every buffer on the way fills up.
    size_t want = got.size() < (4u << 20) ? 4096 : sizeof buffer;
    ssize_t r = recv(fd, buffer, want, 0);
    if (r <= 0) break;
    got.append(buffer, static_cast<size_t>(r));
    if (got.size() < (4u << 20)) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  writer.join();
  close(fd);
  EXPECT_TRUE(sent.load());
  ASSERT_EQ(got.size(), size);
  EXPECT_TRUE(got == data) << "relayed bytes differ";
  EXPECT_EQ(echo_.total_received(), static_cast<long>(size));
  std::string n = std::to_string(size);
  EXPECT_TRUE(wait_until([&] {
    return server_->log().find("bytes in: " + n + ", bytes out: " + n) != std::string::npos;
  })) << server_->log();
}

// A real server that answers one request with a response and closes at once, as an HTTP/1.0
// server does: the tunnel's ends that carry the response go on delivering it after the ends
// that took it from the server are gone.
class responder {
 public:
  explicit responder(std::string response) : response_(std::move(response)) {
    listener_ = loopback_listener(&port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~responder() {
    ::shutdown(listener_.fd, SHUT_RDWR);
    thread_.join();
  }

  uint16_t port() const { return port_; }
  // True once the whole response was handed to the system and the connection closed.
  bool done() const { return done_.load(); }

 private:
  void serve() {
    fd_guard connection(::accept(listener_.fd, nullptr, nullptr));
    if (connection.fd < 0) return;
    char request[256];
    if (::recv(connection.fd, request, sizeof request, 0) <= 0) return;
    done_ = send_all(connection.fd, response_);
    connection.reset();
  }

  std::string response_;
  uint16_t port_ = 0;
  fd_guard listener_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The DISCONNECT line of each agent counts every byte of the response, also the bytes its end
// toward the client program still held when the server's end of the connection went. The
// client program reads only once the server has closed, through a small receive buffer, so
// that the client agent's end toward it holds the tail of the response at that moment.
TEST_F(Tunnel, BothAgentsCountEveryByteOfAResponseTheServerClosesAfter) {
  std::string response(100000, '\0');
  for (size_t i = 0; i < response.size(); ++i) response[i] = static_cast<char>('a' + i % 26);
  responder server(response);
  session_def server_def;
  server_def.serverport = std::to_string(server.port());
  start(server_def);

  fd_guard program(::socket(AF_INET, SOCK_STREAM, 0));
  int small = 4096;
  ASSERT_EQ(::setsockopt(program.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  sockaddr_in agent = loopback(static_cast<uint16_t>(client_->port()));
  ASSERT_EQ(::connect(program.fd, reinterpret_cast<sockaddr*>(&agent), sizeof agent), 0);
  const std::string request = "GET / HTTP/1.0\r\n\r\n";
  ASSERT_TRUE(send_all(program.fd, request));
  ASSERT_TRUE(wait_until([&] { return server.done(); })) << server_->log();
  EXPECT_TRUE(recv_exact(program.fd, response.size()) == response) << "the response differs";
  EXPECT_TRUE(peer_closed(program.fd));
  program.reset();

  const std::string counts = ", bytes in: " + std::to_string(response.size()) +
                             ", bytes out: " + std::to_string(request.size());
  const std::string server_counts = ", bytes in: " + std::to_string(request.size()) +
                                    ", bytes out: " + std::to_string(response.size());
  std::vector<std::string> client_disconnect, server_disconnect;
  ASSERT_TRUE(wait_until([&] {
    client_disconnect = lines_starting(lines_of(read_file(client_log())), "INF DISCONNECT");
    server_disconnect = lines_starting(server_->log_lines(), "INF DISCONNECT");
    return client_disconnect.size() == 1 && server_disconnect.size() == 1;
  })) << server_->log() << read_file(client_log());
  EXPECT_TRUE(client_disconnect[0].ends_with(counts)) << client_disconnect[0];
  EXPECT_TRUE(server_disconnect[0].ends_with(server_counts)) << server_disconnect[0];
  // Both ends were known until the end: the line names the two addresses and the cipher.
  for (const std::string& line : {client_disconnect[0], server_disconnect[0]})
    EXPECT_EQ(line.find("N/A"), std::string::npos) << line;
}

// A client agent of a plain session in front of a server agent of an ftp session, which
// expects the connection header first: bytes that cannot be one end the connection at once,
// silence (an FTP client waits for the server to speak) ends it once the header's time is
// over. Either way the server agent says what it expected and the client program's
// connection closes instead of hanging.
TEST_F(Tunnel, AServerAgentThatExpectsAConnectionHeaderSaysSoAndCloses) {
  session_def server_def;
  server_def.login = "ftp";
  start(server_def);
  const std::string expected = "expected the 8-byte connection header of an ftp session";
  struct opening {
    const char* name;
    std::string first_bytes;
  };
  const opening openings[] = {{"bytes of another protocol", "GET / HTTP/1.0\r\n\r\n"},
                              {"silence", ""}};
  int count = 0;
  for (const opening& o : openings) {
    SCOPED_TRACE(o.name);
    int fd = connect_loopback(client_->port());
    ASSERT_GE(fd, 0);
    if (!o.first_bytes.empty()) {
      ASSERT_TRUE(send_all(fd, o.first_bytes));
    }
    EXPECT_TRUE(peer_closed(fd, 60)) << server_->log();
    close(fd);
    ++count;
    EXPECT_TRUE(wait_until([&] {
      return lines_about_connection(server_->log(), expected, "tun") == count;
    })) << server_->log();
  }
  EXPECT_EQ(echo_.accepted(), 0) << "the real server was contacted for a stranger's stream";
}

// A reader that stops reading holds up the whole way back to the sender: the client core's SSL
// end stops reading while the end towards the reader holds its fill, that socket is not
// watched meanwhile, so the loop sleeps until something can move. Once the reader reads,
// every byte sent arrives, in order.
TEST_F(Tunnel, StalledReaderHoldsUpTheSenderAndTheLoopSleeps) {
  start();
  int fd = connect_loopback(client_->port());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
  // Byte i of the stream is i % 251; the pattern block is sent from the right offset.
  constexpr size_t period = 251;
  std::string pattern(period * 300, '\0');
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i % period);
  const size_t limit = 128u << 20;
  std::atomic<size_t> sent{0};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop && sent < limit) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      ssize_t n = send(fd, pattern.data() + sent % period, pattern.size() - period, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN) break;
    }
  });
  EXPECT_TRUE(wait_until([&] {
    size_t before = sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return sent == before || sent >= limit;
  }, 120));
  EXPECT_LT(sent.load(), limit) << "nothing held the sender up";
  // While stuck the loop sleeps: over a stretch that holds at least one of its ticks (one a
  // second) it wakes only a few times. The tick's pass shows that the count moves at all. On a
  // busy machine the agents behind the client core may still be moving what is in flight when
  // the sender first stops, and each of their moves wakes the loop rightly; so stretches are
  // measured until one finds the whole way settled. A loop that keeps waking never gives one.
  long wakes = 0;
  bool ticked = false;
  const bool settled = wait_until([&] {
    const size_t sent_before = sent;
    const long passes_before = client_->passes();
    const auto stretch_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < stretch_end ||
           (client_->passes() == passes_before &&
            std::chrono::steady_clock::now() < stretch_end + std::chrono::seconds(10)))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wakes = client_->passes() - passes_before;
    ticked = ticked || wakes > 0;
    return sent == sent_before && wakes > 0 && wakes < 20;
  }, 90);
  EXPECT_TRUE(ticked) << "the loop did not pass even on its tick";
  EXPECT_TRUE(settled) << "the loop kept waking while stuck: " << wakes << " passes in 1.5 s";
  stop = true;
  writer.join();

  const size_t total = sent;
  size_t got = 0;
  bool in_order = true;
  char buffer[65536];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (got < total && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    ssize_t r = recv(fd, buffer, sizeof buffer, 0);
    if (r <= 0) break;
    for (ssize_t i = 0; i < r; ++i)
      if (static_cast<unsigned char>(buffer[i]) != (got + static_cast<size_t>(i)) % period)
        in_order = false;
    got += static_cast<size_t>(r);
  }
  close(fd);
  EXPECT_EQ(got, total);
  EXPECT_TRUE(in_order) << "relayed bytes differ";
}

TEST_F(Tunnel, ThreeHundredConnectionsAtOnceAreAllServed) {
  start();
  constexpr int count = 300;
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(client_->port()));
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fds.push_back(fd);
  }
  std::vector<std::string> expected(count), got(count);
  std::vector<bool> written(count, false);
  for (int i = 0; i < count; ++i) expected[i] = "connection " + std::to_string(i) + " says hello\n";

  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  int complete = 0;
  while (complete < count && std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> p;
    for (int i = 0; i < count; ++i)
      p.push_back({fds[i], static_cast<short>(written[i] ? POLLIN : POLLOUT), 0});
    if (poll(p.data(), p.size(), 200) <= 0) continue;
    for (int i = 0; i < count; ++i) {
      if (!written[i] && (p[i].revents & POLLOUT)) {
        written[i] = send(fds[i], expected[i].data(), expected[i].size(), MSG_NOSIGNAL) ==
                     static_cast<ssize_t>(expected[i].size());
      } else if (written[i] && (p[i].revents & POLLIN) && got[i].size() < expected[i].size()) {
        char buffer[256];
        ssize_t r = recv(fds[i], buffer, sizeof buffer, 0);
        if (r > 0) {
          got[i].append(buffer, static_cast<size_t>(r));
          if (got[i].size() == expected[i].size()) ++complete;
        }
      }
    }
  }
  for (int fd : fds) close(fd);
  EXPECT_EQ(complete, count);
  for (int i = 0; i < count; ++i) EXPECT_EQ(got[i], expected[i]) << "connection " << i;
  EXPECT_EQ(echo_.accepted(), count);
  EXPECT_TRUE(wait_until([&] {
    return lines_starting(server_->log_lines(), "INF DISCONNECT").size() == count;
  }, 60));
}

TEST_F(Tunnel, InactiveConnectionIsClosedByTheServerAgent) {
  session_def server_def;
  server_def.timeout = 1;  // shorter than the handshake deadline: it sets the tick
  start(server_def);
  int fd = connect_loopback(client_->port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, "ping", 4));
  EXPECT_EQ(recv_exact(fd, 4), "ping");
  EXPECT_TRUE(peer_closed(fd, 30));
  close(fd);
  EXPECT_EQ(lines_about_connection(server_->log(),
                                   "WAR connection closed due to inactivity for 1 seconds", "tun"),
            1)
      << server_->log();
  EXPECT_EQ(lines_starting(server_->log_lines(), "INF DISCONNECT").size(), 1u);
}

// A server agent that takes the TCP connection and never answers the handshake: the client
// agent gives up once the accept timeout has passed, and the client program's connection
// closes with it.
TEST_F(Tunnel, ClientAgentGivesUpOnAServerAgentThatNeverFinishesTheHandshake) {
  uint16_t silent_port = 0;
  fd_guard silent = loopback_listener(&silent_port);
  session_def def;
  def.name = "cli";
  def.serverport = std::to_string(silent_port);
  def.accept_timeout = 2;
  def.partners = {{test_pki::server_subject}};
  client_ = std::make_unique<client_core>(def, client_log(), client_identity());
  ASSERT_TRUE(client_->ok()) << read_file(client_log());
  int fd = connect_loopback(client_->port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, "anyone?", 7));
  EXPECT_FALSE(peer_closed(fd, 1.5)) << "closed before its time";
  EXPECT_TRUE(peer_closed(fd, 20));
  close(fd);
  EXPECT_TRUE(wait_until([&] {
    return lines_about_connection(read_file(client_log()),
                                  "WAR connection closed: SSL handshake not completed within 2 "
                                  "seconds",
                                  "cli") == 1;
  })) << read_file(client_log());
}

// A server agent whose computer never answers the connect (a filter that drops it; here a
// listener whose accept queue is full, which drops every further SYN): the client agent gives
// up at the accept timeout with one line that names the address and says that no connection
// was made. The loop has no tick, so only the end's own deadline can end the wait.
TEST_F(Tunnel, ClientAgentNamesAServerAgentThatNeverAnswersTheConnect) {
  uint16_t full_port = 0;
  fd_guard full = loopback_listener(&full_port, false);
  ASSERT_EQ(::listen(full.fd, 0), 0);
  fd_guard queued(connect_loopback(full_port));  // fills the accept queue of one
  ASSERT_GE(queued.fd, 0);
  session_def def;
  def.name = "cli";
  def.serverport = std::to_string(full_port);
  def.accept_timeout = 2;
  def.partners = {{test_pki::server_subject}};
  client_ = std::make_unique<client_core>(def, client_log(), client_identity(), "clientpw", -1);
  ASSERT_TRUE(client_->ok()) << read_file(client_log());
  int fd = connect_loopback(client_->port());
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(peer_closed(fd, 60)) << read_file(client_log());
  close(fd);
  const std::string line = "unable to connect to 127.0.0.1:" + std::to_string(full_port) +
                           ": no connection was made within 2 seconds";
  EXPECT_TRUE(wait_until([&] { return lines_about_connection(read_file(client_log()), line, "cli") == 1; }))
      << read_file(client_log());
  EXPECT_EQ(read_file(client_log()).find("SSL handshake"), std::string::npos)
      << read_file(client_log());
}

TEST_F(Tunnel, ClientModeWithoutMulticallServesOneConnectionThenEnds) {
  session_def client_def;
  client_def.multicall = 0;
  start({}, client_def);
  int first = connect_loopback(client_->port());
  ASSERT_GE(first, 0);
  ASSERT_TRUE(send_all(first, "one", 3));
  EXPECT_EQ(recv_exact(first, 3), "one");
  // The listener went away after the first accept.
  EXPECT_TRUE(wait_until([&] {
    int second = connect_loopback(client_->port());
    if (second < 0) return true;
    close(second);
    return false;
  }));
  EXPECT_FALSE(client_->loop_ended());
  close(first);
  EXPECT_TRUE(wait_until([&] { return client_->loop_ended(); }));
  EXPECT_EQ(echo_.accepted(), 1);
}

TEST_F(Tunnel, ClientRefusesAServerItsRootDoesNotVouchFor) {
  // Without client authentication the client agent loads no certificate of its own, but it
  // still verifies the server agent against its root.
  session_def server_def;
  server_def.noclientauth = 1;
  server_def.partners = {{"!nobody"}, {"*"}};  // never consulted: no partner check applies
  session_def client_def;
  client_def.noclientauth = 1;
  const test_pki& pki = shared_pki();
  start(server_def, client_def, {pki.client_cert, pki.client_key, pki.other_ca_cert});
  int fd = connect_loopback(client_->port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, "hello", 5));
  EXPECT_TRUE(peer_closed(fd));
  close(fd);
  EXPECT_TRUE(wait_until([&] {
    return read_file(client_log()).find("INF DISCONNECT") != std::string::npos;
  }));
  EXPECT_NE(read_file(client_log()).find("SSL handshake failed"), std::string::npos)
      << read_file(client_log());
  EXPECT_EQ(echo_.total_received(), 0);
}

// The client agent's SSL connections go through an HTTP CONNECT proxy when proxy settings
// are present (tinyproxy from the distribution here).
TEST_F(Tunnel, ClientAgentReachesTheServerAgentThroughAProxy) {
  if (!run_shell("command -v tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed";
  session_def server_def;
  server_def.name = "tun";
  server_def.serverport = std::to_string(echo_.port());
  server_def.partners = {{test_pki::client_subject}};
  server_ = std::make_unique<server_agent>(dir_, server_def);
  ASSERT_TRUE(server_->ok()) << server_->log();

  int proxy_port = free_port();
  write_file(dir_.file("tinyproxy.conf"),
             "Port " + std::to_string(proxy_port) + "\nListen 127.0.0.1\nAllow 127.0.0.1\n"
             "ConnectPort " + std::to_string(server_->port()) + "\nTimeout 60\nLogLevel Info\n"
             "LogFile \"" + dir_.file("tinyproxy.log") + "\"\n");
  child_process proxy({"/usr/bin/tinyproxy", "-d", "-c", dir_.file("tinyproxy.conf")},
                      dir_.file("tinyproxy.out"));
  ASSERT_TRUE(wait_until([&] { return port_listening(proxy_port); }));

  sslproxy_configure("127.0.0.1", std::to_string(proxy_port).c_str(), nullptr);
  session_def client_def;
  client_def.name = "cli";
  client_def.serverport = std::to_string(server_->port());
  client_def.partners = {{test_pki::server_subject}};
  client_ = std::make_unique<client_core>(client_def, client_log(), client_identity());
  ASSERT_TRUE(client_->ok());
  int fd = connect_loopback(client_->port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, "via proxy", 9));
  EXPECT_EQ(recv_exact(fd, 9), "via proxy");
  close(fd);
  client_.reset();
  sslproxy_configure("", "", nullptr);  // back to direct connections for later tests
  EXPECT_NE(read_file(dir_.file("tinyproxy.log")).find("CONNECT"), std::string::npos)
      << read_file(dir_.file("tinyproxy.log"));
}

}  // namespace
}  // namespace zub::test
