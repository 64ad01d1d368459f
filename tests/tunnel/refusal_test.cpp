// The server-mode agent's checks, driven by openssl s_client as the peer: a refused peer is
// logged, disconnected, and the real server never sees one of its bytes.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "tests/tunnel/server_agent.h"
#include "tests/tunnel/tunnel_support.h"
#include "tests/support/param_name.h"

namespace zub::test {
namespace {

enum class client_cert { ours, other_ca, none };

struct check_case {
  const char* name;
  int noclientauth;
  std::vector<std::vector<std::string>> partners;
  client_cert cert;
  bool relayed;              // the bytes reach the real server and come back
  const char* log_contains;  // a line (or line start) the agent must write
};

const std::string client = test_pki::client_subject;

const check_case check_cases[] = {
    {"allowed by prefix", 0, {{"/O=Zub Test/*", "tester"}}, client_cert::ours, true,
     "INF CONNECT session: tun, client: 127.0.0.1:"},
    // A refused certificate is named, so that its owner can be found.
    {"unknown CA", 0, {}, client_cert::other_ca, false,
     "SSL handshake failed: unable to get local issuer certificate; peer certificate: "
     "/O=Zub Test/CN=client (session: tun, client: 127.0.0.1:"},
    {"partner deny", 0, {{"!" + client}, {"/O=Zub Test/*"}}, client_cert::ours, false,
     "access denied to /O=Zub Test/CN=client by partner list"},
    {"subject not listed", 0, {{"/O=Zub Test/CN=someone"}}, client_cert::ours, false,
     "access denied to /O=Zub Test/CN=client by partner list"},
    {"address mismatch", 0, {{client, "m", "10.0.0.0", "255.0.0.0"}}, client_cert::ours, false,
     "/O=Zub Test/CN=client: access denied. came from: 127.0.0.1, expected: 10.0.0.0/255.0.0.0"},
    {"address match", 0, {{client, "m", "127.0.0.0", "255.0.0.0"}}, client_cert::ours, true,
     "INF CONNECT session: tun, client: 127.0.0.1:"},
    {"client authentication required, no certificate", 0, {}, client_cert::none, false,
     "SSL handshake failed"},
    {"noclientauth, no certificate, no partner list", 1, {}, client_cert::none, true,
     "INF CONNECT session: tun, client: 127.0.0.1:"},
    {"noclientauth with a partner list refuses everyone", 1, {{client}}, client_cert::ours, false,
     "access denied to  by partner list"},
};

// The shell line for openssl s_client as a peer of the agent on `port` (the `options` first):
// it trusts the test CA, presents the test client certificate and sends the payload file.
std::string s_client_line(int port, const std::string& options, const std::string& payload) {
  const test_pki& pki = shared_pki();
  return "openssl s_client " + options + " -connect 127.0.0.1:" + std::to_string(port) +
         " -CAfile " + shell_quote(pki.ca_cert) + " -cert " + shell_quote(pki.client_cert) +
         " -key " + shell_quote(pki.client_key) + " <" + shell_quote(payload);
}

// What most tests here need: zubserve serving one session in front of an echo server, with
// the test client as its partner; `adjust` changes the session before the agent starts, and
// `launcher` goes in front of zubserve's command line.
class agent_before_echo {
 public:
  explicit agent_before_echo(const std::function<void(session_def&)>& adjust = nullptr,
                             const std::vector<std::string>& launcher = {}) {
    if (!shared_pki().ok || !shared_server_template().ok) return;
    session_def def;
    def.serverport = std::to_string(echo.port());
    def.partners = {{test_pki::client_subject}};
    if (adjust) adjust(def);
    agent = std::make_unique<server_agent>(dir, def, std::map<std::string, std::string>{},
                                           launcher);
  }
  bool ok() const { return agent && agent->ok(); }
  std::string log() const { return agent ? agent->log() : "no test PKI or server template\n"; }
  int port() const { return agent->port(); }

  temp_dir dir;
  echo_server echo;
  std::unique_ptr<server_agent> agent;
};

class PeerChecks : public testing::TestWithParam<check_case> {};

TEST_P(PeerChecks, ServerAgentDecides) {
  const check_case& c = GetParam();
  const test_pki& pki = shared_pki();
  ASSERT_TRUE(pki.ok);
  ASSERT_TRUE(shared_server_template().ok);
  temp_dir dir;
  echo_server echo;
  session_def def;
  def.serverport = std::to_string(echo.port());
  def.noclientauth = c.noclientauth;
  def.partners = c.partners;
  server_agent agent(dir, def);
  ASSERT_TRUE(agent.ok()) << agent.log();

  const std::string payload = "secret request that must not leak\n";
  write_file(dir.file("payload"), payload);
  std::vector<std::string> argv = {"/usr/bin/openssl", "s_client", "-quiet",
                                   "-connect", "127.0.0.1:" + std::to_string(agent.port()),
                                   "-CAfile", pki.ca_cert};
  if (c.cert == client_cert::ours) argv.insert(argv.end(), {"-cert", pki.client_cert, "-key", pki.client_key});
  if (c.cert == client_cert::other_ca) argv.insert(argv.end(), {"-cert", pki.other_cert, "-key", pki.other_key});
  child_process peer(argv, dir.file("s_client.out"), {}, dir.file("payload"));

  if (c.relayed) {
    EXPECT_TRUE(wait_until([&] {
      return read_file(dir.file("s_client.out")).find(payload) != std::string::npos;
    })) << read_file(dir.file("s_client.out")) << agent.log();
    EXPECT_EQ(echo.total_received(), static_cast<long>(payload.size()));
  } else {
    // The agent closes the connection; s_client ends with it.
    EXPECT_NE(peer.wait_exit(30), -1) << agent.log();
    EXPECT_TRUE(wait_until([&] { return agent.log().find("INF DISCONNECT") != std::string::npos; }))
        << agent.log();
    EXPECT_EQ(echo.accepted(), 0) << "the real server was contacted for a refused peer";
  }
  EXPECT_NE(agent.log().find(c.log_contains), std::string::npos) << agent.log();
  peer.kill_now();
}

// A real server that speaks first and keeps speaking: a line every millisecond to whoever
// connects, until the connection breaks or the bound runs out.
class chatty_server {
 public:
  chatty_server() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener_, 4);
    port_ = local_port(listener_);
    thread_ = std::thread([this] { serve(); });
  }
  ~chatty_server() {
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }
  long lines_sent() const { return sent_.load(); }

 private:
  void serve() {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 30000) != 1 || stop_) return;
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    for (int i = 0; i < 30000 && !stop_; ++i) {
      if (send(fd, "server speaks\n", 14, MSG_NOSIGNAL) != 14) break;
      ++sent_;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(fd);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<long> sent_{0};
  std::thread thread_;
};

// The server's bytes reach a peer only once the peer has passed the checks: a refused peer
// sees nothing of a server that talks from the moment it is contacted.
TEST(PeerChecksFirstWords, RefusedPeerHearsNothingFromAServerThatSpeaksFirst) {
  const test_pki& pki = shared_pki();
  ASSERT_TRUE(pki.ok);
  ASSERT_TRUE(shared_server_template().ok);
  for (const auto& partners : std::vector<std::vector<std::vector<std::string>>>{
           {{"!" + client}, {"/O=Zub Test/*"}}, {{client, "m", "10.0.0.0", "255.0.0.0"}}}) {
    temp_dir dir;
    chatty_server chatty;
    session_def def;
    def.serverport = std::to_string(chatty.port());
    def.partners = partners;
    server_agent agent(dir, def);
    ASSERT_TRUE(agent.ok()) << agent.log();
    child_process peer({"/usr/bin/openssl", "s_client", "-quiet", "-connect",
                        "127.0.0.1:" + std::to_string(agent.port()), "-CAfile", pki.ca_cert,
                        "-cert", pki.client_cert, "-key", pki.client_key},
                       dir.file("s_client.out"), {}, "/dev/null");
    EXPECT_NE(peer.wait_exit(30), -1) << agent.log();
    EXPECT_NE(agent.log().find("access denied"), std::string::npos) << agent.log();
    EXPECT_EQ(read_file(dir.file("s_client.out")).find("server speaks"), std::string::npos)
        << "a refused peer got " << chatty.lines_sent() << " lines' worth of chances";
    peer.kill_now();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PeerChecks, testing::ValuesIn(check_cases),
                         test::param_name());

}  // namespace
}  // namespace zub::test

namespace zub::test {
namespace {

// A real web server behind the tunnel, a real HTTPS client in front of it.
TEST(HttpThroughTunnel, CurlFetchesAFileFromPythonHttpServer) {
  const test_pki& pki = shared_pki();
  ASSERT_TRUE(pki.ok);
  ASSERT_TRUE(shared_server_template().ok);
  temp_dir dir;
  std::filesystem::create_directory(dir.file("www"));
  std::string page = "<html>served through the tunnel</html>\n";
  write_file(dir.file("www/page.html"), page);
  int web_port = free_port();
  child_process web({"/usr/bin/env", "python3", "-m", "http.server", std::to_string(web_port),
                     "--bind", "127.0.0.1", "--directory", dir.file("www")},
                    dir.file("http.log"));
  ASSERT_TRUE(wait_until([&] { return port_listening(web_port); })) << read_file(dir.file("http.log"));

  session_def def;
  def.serverport = std::to_string(web_port);
  def.partners = {{test_pki::client_subject, "webuser"}};
  server_agent agent(dir, def);
  ASSERT_TRUE(agent.ok()) << agent.log();

  // Both curl runs go straight to the agent: a proxy named in the environment would take them.
  std::string url = "https://127.0.0.1:" + std::to_string(agent.port()) + "/page.html";
  ASSERT_TRUE(run_shell("curl -sS --noproxy '*' --max-time 30 --cacert " +
                            shell_quote(pki.ca_cert) + " --cert " + shell_quote(pki.client_cert) +
                            " --key " + shell_quote(pki.client_key) + " -o " +
                            shell_quote(dir.file("fetched")) + " " + shell_quote(url),
                        dir.file("curl.log")))
      << read_file(dir.file("curl.log")) << agent.log();
  EXPECT_EQ(read_file(dir.file("fetched")), page);
  EXPECT_TRUE(wait_until([&] { return agent.log().find("INF DISCONNECT") != std::string::npos; }));
  EXPECT_NE(agent.log().find("dname: /O=Zub Test/CN=client"), std::string::npos) << agent.log();

  // Without a client certificate the server agent lets nobody in.
  EXPECT_FALSE(run_shell("curl -sS --noproxy '*' --max-time 30 --cacert " +
                             shell_quote(pki.ca_cert) + " -o " +
                             shell_quote(dir.file("refused")) + " " + shell_quote(url),
                         dir.file("curl2.log")));
  EXPECT_NE(read_file(dir.file("fetched")).size(), 0u);
  web.terminate();
}

int lines_starting_with(const std::string& log, const std::string& prefix) {
  int n = 0;
  for (const std::string& line : lines_of(log)) n += line.rfind(prefix, 0) == 0;
  return n;
}

// A real server that refuses: the peer's handshake completes (the real server is contacted
// only once the peer is admitted), then the agent drops the connection and keeps serving.
TEST(RealServer, RefusedConnectClosesTheClientConnection) {
  const test_pki& pki = shared_pki();
  ASSERT_TRUE(pki.ok);
  ASSERT_TRUE(shared_server_template().ok);
  temp_dir dir;
  session_def def;
  def.serverport = std::to_string(free_port());  // nobody listens there
  def.partners = {{test_pki::client_subject}};
  server_agent agent(dir, def);
  ASSERT_TRUE(agent.ok()) << agent.log();
  write_file(dir.file("payload"), "anyone there?\n");
  for (int attempt = 0; attempt < 2; ++attempt) {
    child_process peer({"/usr/bin/openssl", "s_client", "-quiet", "-connect",
                        "127.0.0.1:" + std::to_string(agent.port()), "-CAfile", pki.ca_cert,
                        "-cert", pki.client_cert, "-key", pki.client_key},
                       dir.file("s_client.out"), {}, dir.file("payload"));
    EXPECT_NE(peer.wait_exit(30), -1) << agent.log();
  }
  EXPECT_TRUE(agent.process().running());
  // Each connection ends after its handshake, with the real server's address still unknown.
  EXPECT_TRUE(wait_until([&] {
    return lines_starting_with(agent.log(), "INF DISCONNECT session: tun, client: 127.0.0.1:") == 2;
  })) << agent.log();
  for (const std::string& line : lines_of(agent.log())) {
    if (line.rfind("INF DISCONNECT", 0) != 0) continue;
    EXPECT_NE(line.find(", server: N/A, type: data connection. dname: " + client + ", cipher: "),
              std::string::npos)
        << line;
    EXPECT_EQ(line.find("cipher: N/A"), std::string::npos) << line;
    // The seconds are whole ones of a clock, so even a short connection may cross one.
    static const std::regex nothing_carried(R"(\. seconds: [0-9]+, bytes in: 0, bytes out: 0$)");
    EXPECT_TRUE(std::regex_search(line, nothing_carried)) << line;
  }
  EXPECT_EQ(agent.log().find("SSL handshake failed"), std::string::npos) << agent.log();
  // Each close says why, with the real server's address: the log alone tells a refusing real
  // server from a connection the agent dropped.
  EXPECT_EQ(lines_starting_with(agent.log(), "unable to connect to 127.0.0.1:" + def.serverport +
                                                 ":10061:"),
            2)
      << agent.log();
}

// Peers that open the TCP connection and never finish the handshake are closed once the
// session's accept timeout has passed, each with a warning; the real server never hears of
// them.
TEST(HandshakeDeadline, UnfinishedHandshakesAreClosedAfterTheAcceptTimeout) {
  agent_before_echo world([](session_def& d) { d.accept_timeout = 2; });
  ASSERT_TRUE(world.ok()) << world.log();
  server_agent& agent = *world.agent;
  const std::string silent;
  const std::string half_a_hello("\x16\x03\x01\x02\x00\x01", 6);
  std::vector<fd_guard> peers;
  for (const std::string* first_bytes : {&silent, &half_a_hello}) {
    peers.emplace_back(connect_loopback(agent.port()));
    ASSERT_GE(peers.back().fd, 0);
    ASSERT_TRUE(send_all(peers.back().fd, *first_bytes));
  }
  EXPECT_FALSE(peer_closed(peers[0].fd, 1.5)) << "closed before its time";
  for (const fd_guard& peer : peers) EXPECT_TRUE(peer_closed(peer.fd, 20)) << agent.log();
  EXPECT_TRUE(wait_until([&] {
    return lines_starting_with(
               agent.log(), "WAR connection closed: SSL handshake not completed within 2 seconds") ==
           2;
  })) << agent.log();
  EXPECT_EQ(world.echo.accepted(), 0);
  EXPECT_TRUE(agent.process().running());
}

// Protocol names are compared exactly: an unknown one closes the client's connection at once
// and contacts nobody; the session goes on listening. Without multicall a server-mode agent
// still serves every connection and says that the setting has no effect there.
TEST(Listener, UnknownProtocolAndMulticallOffInServerMode) {
  const test_pki& pki = shared_pki();
  ASSERT_TRUE(pki.ok);
  ASSERT_TRUE(shared_server_template().ok);
  struct listener_case {
    std::string login;
    int multicall;
    const char* message;
    bool relayed;
  };
  const listener_case cases[] = {
      // The refusal is about one connection, and names it; the setting is the session's.
      {"FTP", 1, "configuration error. unknown protocol: FTP (session: tun, client: 127.0.0.1:",
       false},
      {"", 0, "operation mode has no effect on server\n", true},
  };
  for (const listener_case& c : cases) {
    temp_dir dir;
    echo_server echo;
    session_def def;
    def.serverport = std::to_string(echo.port());
    def.login = c.login;
    def.multicall = c.multicall;
    def.partners = {{test_pki::client_subject}};
    server_agent agent(dir, def);
    ASSERT_TRUE(agent.ok()) << agent.log();
    write_file(dir.file("payload"), "hello\n");
    std::string command = "exec " + s_client_line(agent.port(), "-quiet", dir.file("payload"));
    for (int connection = 0; connection < 2; ++connection) {
      child_process peer({"/bin/sh", "-c", command}, dir.file("s_client.out"));
      if (c.relayed) {
        EXPECT_TRUE(wait_until([&] {
          return echo.total_received() == 6 * (connection + 1);
        })) << agent.log();
      } else {
        EXPECT_NE(peer.wait_exit(30), -1) << agent.log();
      }
    }
    const std::string message = c.message;
    EXPECT_TRUE(wait_until([&] {
      std::string log = agent.log();
      size_t first = log.find(message);
      return first != std::string::npos && log.find(message, first + 1) != std::string::npos;
    })) << agent.log();
    if (!c.relayed) {
      EXPECT_EQ(echo.accepted(), 0);
      EXPECT_EQ(agent.log().find("INF CONNECT"), std::string::npos) << agent.log();
    }
    EXPECT_TRUE(agent.process().running());
  }
}

// The descriptors a process has open.
int open_descriptors(pid_t pid) {
  int n = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    ++n;
  return n;
}

// An agent out of descriptors: connections wait in the listener's queue that it cannot take.
// It neither spins nor floods its log (one line per one-second pause), and once descriptors
// free up it takes the waiting connections again, so a listed partner is served.
TEST(Listener, OutOfDescriptorsPausesThenServesOnceDescriptorsFreeUp) {
  constexpr int descriptor_limit = 16;
  agent_before_echo world(
      // The silent peers below hold their descriptors meanwhile.
      [](session_def& d) { d.accept_timeout = 60; },
      {"prlimit", "--nofile=" + std::to_string(descriptor_limit), "--"});
  ASSERT_TRUE(world.ok()) << world.log();
  server_agent& agent = *world.agent;
  const temp_dir& dir = world.dir;
  // The undefined-behaviour checker of the test build looks at an object's type only after
  // making sure, with a pipe, that its memory can be read: out of descriptors it takes each
  // kind of object it has not met yet for a broken one and ends the program. So the agent
  // first goes once through what the peers below make it do: a handshake that fails, and
  // the end of that connection.
  {
    fd_guard garbage(connect_loopback(agent.port()));
    ASSERT_TRUE(send_all(garbage.fd, "this is no handshake\r\n\r\n"));
    EXPECT_TRUE(peer_closed(garbage.fd, 20));
  }
  ASSERT_TRUE(wait_until([&] { return agent.log().find("INF DISCONNECT") != std::string::npos; }))
      << agent.log();
  const int in_use = open_descriptors(agent.process().pid());
  ASSERT_LT(in_use, descriptor_limit - 2) << "no room for a connection at all";

  // More silent peers than the agent has descriptors left.
  std::vector<fd_guard> silent;
  for (int i = 0; i < descriptor_limit - in_use + 4; ++i) {
    silent.emplace_back(connect_loopback(agent.port()));
    ASSERT_GE(silent.back().fd, 0);
  }
  ASSERT_TRUE(wait_until([&] {
    return agent.log().find("error during accept") != std::string::npos;
  })) << agent.log();
  const auto first_report = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  auto reports = [&] {
    int n = 0;
    for (const std::string& line : lines_of(agent.log()))
      n += line.find("error during accept") != std::string::npos;
    return n;
  };
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - first_report).count();
  EXPECT_GE(reports(), 2) << "the listener tries again after its pause\n" << agent.log();
  EXPECT_LE(reports(), static_cast<int>(waited) + 2) << agent.log();
  EXPECT_NE(agent.log().find("error during accept: Too many open files; failures since the last "
                             "report: 1; not accepting for 1 s\n"),
            std::string::npos)
      << agent.log();

  // A partner queues behind the silent peers; they go, and the partner is served.
  const std::string payload = "served after the shortage\n";
  write_file(dir.file("payload"), payload);
  child_process partner({"/bin/sh", "-c",
                         "(cat " + shell_quote(dir.file("payload")) + "; sleep 20) | exec " +
                             s_client_line(agent.port(), "-quiet", "/dev/stdin")},
                        dir.file("partner.out"));
  silent.clear();
  EXPECT_TRUE(wait_until([&] {
    return read_file(dir.file("partner.out")).find(payload) != std::string::npos;
  }, 20)) << read_file(dir.file("partner.out")) << agent.log();
  EXPECT_EQ(world.echo.total_received(), static_cast<long>(payload.size()));
  EXPECT_TRUE(agent.process().running());
  partner.kill_now();
}

// s_client with a session file: the second run resumes the first run's session exactly when
// the server session caches sessions.
TEST(SessionCache, ServerAgentResumesOnlyWithCacheOn) {
  const test_pki& pki = shared_pki();
  ASSERT_TRUE(pki.ok);
  ASSERT_TRUE(shared_server_template().ok);
  for (int cache : {1, 0}) {
    temp_dir dir;
    echo_server echo;
    session_def def;
    def.serverport = std::to_string(echo.port());
    def.cache = cache;
    def.partners = {{test_pki::client_subject}};
    server_agent agent(dir, def);
    ASSERT_TRUE(agent.ok()) << agent.log();
    write_file(dir.file("payload"), "ping\n");
    std::string base = s_client_line(agent.port(), "-tls1_2", dir.file("payload"));
    std::string session = dir.file("session.pem");
    ASSERT_TRUE(run_shell(base + " -sess_out " + shell_quote(session), dir.file("first.out")));
    // Without a cache the server hands out nothing to resume.
    bool resumed = std::filesystem::exists(session) &&
                   run_shell(base + " -sess_in " + shell_quote(session), dir.file("second.out")) &&
                   read_file(dir.file("second.out")).find("Reused, TLSv1.2") != std::string::npos;
    EXPECT_EQ(resumed, cache == 1) << "cache " << cache << "\n"
                                   << read_file(dir.file("second.out")) << agent.log();
    EXPECT_TRUE(wait_until([&] {
      return lines_starting_with(agent.log(), "INF DISCONNECT") == (cache ? 2 : 1);
    })) << agent.log();
  }
}

// A resumed session skips the certificate checks: once the client's certificate has expired the
// server agent must not resume a session made with it, in TLS 1.2 (session ids) or TLS 1.3
// (tickets naming a cached session), and the fresh handshake then refuses the certificate.
TEST(SessionCache, ServerAgentNeverResumesWithAnExpiredCertificate) {
  agent_before_echo world([](session_def& d) { d.cache = 1; });
  ASSERT_TRUE(world.ok()) << world.log();
  server_agent& agent = *world.agent;
  const temp_dir& dir = world.dir;
  const test_pki& pki = shared_pki();
  std::filesystem::copy_file(pki.ca_cert, dir.file("ca.pem"));
  std::filesystem::copy_file(pki.ca_key, dir.file("ca.key"));
  // Long enough for both sessions to be made on a busy machine; the test then waits it out.
  ASSERT_TRUE(make_short_lived_leaf(dir.path(), "ca", "brief", client, 15));
  X509* brief = load_cert(dir.file("brief.pem"));
  ASSERT_NE(brief, nullptr);
  std::tm end{};
  ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notAfter(brief), &end), 1);
  X509_free(brief);
  const std::time_t expiry = timegm(&end);
  write_file(dir.file("payload"), "ping\n");
  // Input that stays open a moment, so that a TLS 1.3 ticket arrives before s_client ends.
  auto line = [&](const std::string& version, const std::string& session_option) {
    return "(sleep 1; cat " + shell_quote(dir.file("payload")) + ") | openssl s_client " +
           version + " -connect 127.0.0.1:" + std::to_string(agent.port()) + " -CAfile " +
           shell_quote(pki.ca_cert) + " -cert " + shell_quote(dir.file("brief.pem")) + " -key " +
           shell_quote(dir.file("brief.key")) + " " + session_option;
  };
  const std::vector<std::string> versions = {"-tls1_2", "-tls1_3"};
  for (const std::string& version : versions) {
    std::string session = dir.file("session" + version + ".pem");
    ASSERT_TRUE(run_shell(line(version, "-sess_out " + shell_quote(session)),
                          dir.file("first" + version + ".out")))
        << read_file(dir.file("first" + version + ".out")) << agent.log();
    ASSERT_TRUE(std::filesystem::exists(session)) << version;
  }
  // Read from the clock the agent's certificate check reads (the C library's time(), whose
  // seconds may stand behind a finer clock's at a second boundary).
  ASSERT_LT(std::time(nullptr), expiry)
      << "the certificate expired before its sessions were made";
  // The line names the certificate that was refused, and the connection.
  const std::string expired = "SSL handshake failed: certificate has expired; peer certificate: " +
                              client + " (session: tun, client: 127.0.0.1:";
  auto refusals = [&] { return lines_starting_with(agent.log(), expired); };
  // The certificate has expired for the agent once a fresh handshake with it is refused.
  ASSERT_TRUE(wait_until([&] {
    run_shell(line("-tls1_3", ""), dir.file("probe.out"));
    return refusals() > 0;
  }, 60)) << agent.log();
  const int refused_before = refusals();
  for (const std::string& version : versions) {
    std::string out = dir.file("second" + version + ".out");
    run_shell(line(version, "-sess_in " + shell_quote(dir.file("session" + version + ".pem"))),
              out);
    EXPECT_EQ(read_file(out).find("Reused"), std::string::npos) << version << "\n"
                                                                 << read_file(out) << agent.log();
  }
  EXPECT_TRUE(wait_until([&] { return refusals() == refused_before + 2; })) << agent.log();
}

// A session without a cipher list takes TLS 1.2 peers only with forward-secret key exchange
// and authenticated encryption: static RSA key exchange and CBC suites are refused.
TEST(CipherList, WithoutAListOnlyForwardSecretAeadSuitesAreAccepted) {
  agent_before_echo world;
  ASSERT_TRUE(world.ok()) << world.log();
  server_agent& agent = *world.agent;
  const temp_dir& dir = world.dir;
  write_file(dir.file("payload"), "ping\n");
  struct suite_case {
    const char* suite;
    bool accepted;
  };
  const suite_case cases[] = {
      {"ECDHE-RSA-AES256-GCM-SHA384", true},  {"ECDHE-RSA-CHACHA20-POLY1305", true},
      {"AES128-GCM-SHA256", false},           {"AES256-SHA", false},
      {"ECDHE-RSA-AES128-SHA", false},        {"DHE-RSA-AES128-GCM-SHA256", false},
  };
  for (const suite_case& c : cases) {
    const std::string out = dir.file(std::string(c.suite) + ".out");
    bool connected = run_shell(
        s_client_line(agent.port(), std::string("-tls1_2 -cipher ") + c.suite, dir.file("payload")),
        out);
    EXPECT_EQ(connected, c.accepted) << c.suite << "\n" << read_file(out) << agent.log();
  }
  EXPECT_TRUE(wait_until([&] {
    return agent.log().find("cipher: ECDHE-RSA-CHACHA20-POLY1305\n") != std::string::npos;
  })) << agent.log();
}

// A cipher list that asks for ephemeral Diffie-Hellman gets the fixed group installed,
// whether it spells the key exchange the old way ("EDH") or as the library names its suites
// ("DHE-RSA-..."): without the group a list of such suites alone could never be agreed.
TEST(CipherList, EphemeralDiffieHellmanIsOfferedForEitherSpelling) {
  for (const char* list : {"EDH+aRSA+AESGCM", "DHE-RSA-AES256-GCM-SHA384", "kDHE+aRSA+AESGCM"}) {
    SCOPED_TRACE(list);
    agent_before_echo world([&](session_def& d) { d.cipherlist = list; });
    ASSERT_TRUE(world.ok()) << world.log();
    server_agent& agent = *world.agent;
    const temp_dir& dir = world.dir;
    write_file(dir.file("payload"), "ping\n");
    EXPECT_TRUE(run_shell(s_client_line(agent.port(),
                                        "-tls1_2 -cipher DHE-RSA-AES256-GCM-SHA384",
                                        dir.file("payload")),
                          dir.file("s_client.out")))
        << read_file(dir.file("s_client.out")) << agent.log();
    EXPECT_TRUE(wait_until([&] {
      return agent.log().find("cipher: DHE-RSA-AES256-GCM-SHA384\n") != std::string::npos;
    })) << agent.log();
    EXPECT_EQ(agent.log().find("WAR "), std::string::npos) << agent.log();
  }
}

}  // namespace
}  // namespace zub::test
