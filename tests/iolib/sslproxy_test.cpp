/*
 * Drives the client side of an HTTP CONNECT proxy over loopback sockets and checks when the tunnel
 * opens, what is reported when it does not, and when the proxy is bypassed. A server thread plays
 * the proxy or the target, while a probe runs in a selector on the test's own thread and records
 * what happened in an outcome that outlives it. The proxy settings are process-wide, so a test
 * sets them before its probe connects and a guard clears them at scope end. One test judges reply
 * bytes without sockets, and the last uses a real tinyproxy where one is installed.
 */
#include "iolib/sslproxy.h"

#include "iolib/proxysettings.h"
#include "iolib/selector.h"
#include "sockets_support.h"

#include <netinet/tcp.h>

#include <fstream>
#include <memory>
#include <thread>

namespace zub {
namespace {

using testing::fd_guard;
using testing::recording_eh;

// Puts the process-wide proxy settings back to "no proxy" whatever the test does.
struct proxy_settings_guard {
  proxy_settings_guard(const std::string& host, const std::string& port, const char* direct) {
    sslproxy_configure(host.c_str(), port.c_str(), direct);
  }
  ~proxy_settings_guard() { sslproxy_clear(); }
};

// Reads from a blocking socket until the CONNECT request's blank line, bounded by the
// socket's receive time limit.
std::string read_request(int fd) {
  std::string request;
  char c;
  // One byte per call, so nothing behind the blank line is consumed: a "ping" sent early stays in
  // the socket for the echo loop. A close, an error or the time limit ends the loop too, and the
  // caller then gets the partial request.
  while (request.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1)
    request += c;
  return request;
}

// Echoes bytes back until the peer closes or the time limit passes.
void echo_until_closed(int fd) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero is the peer's close and a negative count an error or the time limit. The length is
    // passed to the string so that zero bytes are echoed as well.
    if (n <= 0 || !testing::send_all(fd, std::string(buf, n))) return;
  }
}

// A server thread on loopback that serves one connection with `serve`.
class one_shot_server {
 public:
  template <class Serve>
  explicit one_shot_server(Serve serve) {
    listener_ = testing::loopback_listener(&port_);
    testing::set_receive_bound(listener_.fd, 30);
    // Started last, because the thread uses the listener set up above. It captures this, so the
    // object must stay where it is, and whatever `serve` refers to must live until finish() has
    // joined.
    thread_ = std::thread([this, serve] {
      fd_guard conn(::accept(listener_.fd, nullptr, nullptr));
      // Also the way out when finish() shuts the listener down while nobody has connected.
      if (conn.fd < 0) return;
      testing::set_receive_bound(conn.fd, 30);
      // Without Nagle's delay small pieces leave at once, which makes it likelier that the client
      // sees a scripted reply in several reads.
      int one = 1;
      ::setsockopt(conn.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      serve(conn.fd);
    });
  }
  ~one_shot_server() { finish(); }
  // Waits for the served connection to end (or stops a server nobody connected to).
  void finish() {
    ::shutdown(listener_.fd, SHUT_RDWR);
    // finish() may run twice, once from the test and once from the destructor; the second call
    // finds nothing to join.
    if (thread_.joinable()) thread_.join();
  }
  uint16_t port() const { return port_; }

 private:
  fd_guard listener_;
  uint16_t port_ = 0;
  std::thread thread_;
};

// Kept apart from the probe, which is gone by the time the test looks at the results; `deleted` is
// set by the probe's destructor.
struct probe_outcome {
  bool tunnel_ready = false;
  std::string echoed;
  bool deleted = false;
};

// Connects through the proxy stage; once the tunnel stands it sends "ping" and waits for
// the echo, then asks to be removed.
class proxy_probe : public sslproxy {
 public:
  proxy_probe(const ehstub* creator, probe_outcome& out)
      : ehstub(creator), sslproxy(creator, AF_INET, SOCK_STREAM, 0), out_(out) {
    // Set before connect() is called, so that neither connecting nor reading can block the
    // selector loop.
    set_nonblocking(1);
  }
  ~proxy_probe() override { out_.deleted = true; }
  int select_mask(int& r, int& w, int& e) override {
    // A nonzero result means the proxy stage still has its own events to wait for or has failed;
    // the probe's own exchange starts only at zero.
    if (const int base = sslproxy::select_mask(r, w, e)) return base;
    r = 1;
    // Write interest ends once "ping" is out. An idle socket is nearly always writable and would
    // otherwise keep waking the loop.
    w = !sent_;
    return 1;
  }
  int handle_events(int r, int w, int e) override {
    if (const int base = sslproxy::handle_events(r, w, e)) return base;
    out_.tunnel_ready = true;
    EXPECT_EQ(busy(), 0);
    if (w && !sent_) sent_ = iocsocket::write("ping", 4) == 4;
    if (r) {
      char buf[16];
      const int n = iocsocket::read(buf, sizeof buf);
      if (n < 0) return -1;
      if (n > 0) out_.echoed.append(buf, n);
      // The echo may arrive split: after "pi" the size is 2 and the probe stays linked, after "ng"
      // it is 4 and -1 asks for removal.
      if (out_.echoed.size() >= 4) return -1;
    }
    return 1;
  }

 private:
  probe_outcome& out_;
  bool sent_ = false;
};

// Runs one probe to `target` in a selector until it is removed (bounded by a stop).
probe_outcome run_probe(recording_eh& log, const iocaddr& target) {
  // Declared before the selector so that it is destroyed after it; the probe's destructor still
  // writes into it.
  probe_outcome out;
  selector s(&log);
  auto* probe = new proxy_probe(&log, out);
  // Until it is linked the probe belongs to this function, so a connect that fails at once is
  // cleaned up here. `deleted` is then true as well, with `tunnel_ready` still false.
  if (probe->connect(target) == -1) {
    delete probe;
    return out;
  }
  s.link(probe);
  EXPECT_TRUE(testing::run_bounded(s, 60));
  return out;
}

// Each row plays one reply through a fresh server, log and probe. Good replies must carry the echo
// and leave the log empty; bad ones must leave the expected report and never reach the tunnel.
TEST(SslProxy, ScriptedProxyReplies) {
  struct row {
    const char* name;
    std::vector<std::string> reply;  // pieces, each sent on its own
    bool close_after_reply;
    bool want_ready;
    const char* want_report;
  } rows[] = {
      {"established, CR LF", {"HTTP/1.0 200 Connection established\r\n\r\n"}, false, true, ""},
      {"established, LF only", {"HTTP/1.0 200 Connection established\n\n"}, false, true, ""},
      {"header in pieces",
       {"HTTP/1.1 200 Connection", " established\r\nProxy-agent: scripted\r", "\n", "\r\n"},
       false, true, ""},
      {"no reason phrase", {"HTTP/1.0 200\r\n\r\n"}, false, false,
       "bad PROXY response line. no second space\n"},
      {"no space at all", {"garbage\r\n\r\n"}, false, false,
       "bad PROXY response line. no first space\n"},
      // A bare LF ends the status line: what follows it is no part of it.
      {"200 behind a bare LF", {"HP/\n 200 x\r\n\r\n"}, false, false,
       "bad PROXY response line. no first space\n"},
      {"200 from something that is no HTTP proxy", {"SSH-2.0 200 x\r\n\r\n"}, false, false,
       "bad PROXY response line. not an HTTP status line: \"SSH-2.0 200 x\"\n"},
      {"authentication required",
       {"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
        "realm=\"x\"\r\n\r\n"},
       false, false,
       "unable to connect. proxy gave error: \"HTTP/1.0 407 Proxy Authentication Required\"\n"},
      // The proxy then waits: the failure must not depend on a further event.
      {"endless header", {std::string(21000, 'x')}, false, false,
       "response buffer is too big. aborting\n"},
      {"early close", {"HTTP/1.0 200 Conn"}, true, false, "unable to read proxy response\n"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    recording_eh log;
    std::string request;
    // The lambda writes `request` on the server's thread, so both strings and logs it refers to
    // are declared before the server and outlive it.
    one_shot_server proxy([&](int fd) {
      request = read_request(fd);
      for (const auto& piece : c.reply) {
        if (!testing::send_all(fd, piece)) return;
        // Only encourages the pieces to arrive separately; TCP may still join them, and the
        // expected result is the same either way.
        std::this_thread::yield();
      }
      // Holding the connection open proves that a bad reply fails on its own bytes and not because
      // the proxy hung up.
      if (!c.close_after_reply) echo_until_closed(fd);
    });
    proxy_settings_guard settings("127.0.0.1", std::to_string(proxy.port()), nullptr);
    // This address is never contacted: it only has to appear in the CONNECT line that the scripted
    // proxy receives.
    iocinetaddr target(&log, "10.1.2.3", "443");
    probe_outcome out = run_probe(log, target);
    EXPECT_TRUE(out.deleted);
    EXPECT_EQ(out.tunnel_ready, c.want_ready) << log.all();
    if (c.want_ready) {
      EXPECT_EQ(out.echoed, "ping");
      EXPECT_TRUE(log.lines().empty()) << log.all();
    } else {
      EXPECT_TRUE(log.saw(c.want_report)) << log.all();
    }
    // Joins the server thread, which must happen before `request` is read here.
    proxy.finish();
    EXPECT_EQ(request, "CONNECT 10.1.2.3:443 HTTP/1.0\r\n\r\n");
  }
}

// The reply's verdict, from the bytes alone: the header block must be complete, and only an
// HTTP status line with the code 200 opens the tunnel.
TEST(SslProxy, ReplyVerdicts) {
  // The status line is expected even for rejected replies. For "HP/\n 200 x" it ends at the bare
  // LF, leaving "HP/", which has no space, so the 200 behind it cannot count.
  struct row {
    const char* name;
    std::string received;
    proxy_reply verdict;
    const char* status_line;
  } rows[] = {
      {"established", "HTTP/1.0 200 Connection established\r\n\r\n", proxy_reply::tunnel_ready,
       "HTTP/1.0 200 Connection established"},
      {"LF only, with a header", "HTTP/1.1 200 OK\nVia: p\n\n", proxy_reply::tunnel_ready,
       "HTTP/1.1 200 OK"},
      {"tab in the reason phrase", "HTTP/1.1 200 Connection\testablished\r\n\r\n",
       proxy_reply::tunnel_ready, "HTTP/1.1 200 Connection\testablished"},
      {"header not ended", "HTTP/1.0 200 Connection established\r\n", proxy_reply::incomplete,
       ""},
      {"bare LF inside the status line", "HP/\n 200 x\r\n\r\n", proxy_reply::no_first_space,
       "HP/"},
      {"bare CR inside the status line", "HTTP/1.0 200 x\ry\r\n\r\n", proxy_reply::not_http,
       "HTTP/1.0 200 x\ry"},
      {"no HTTP version", "XTTP/1.0 200 OK\r\n\r\n", proxy_reply::not_http, "XTTP/1.0 200 OK"},
      {"version of two digits", "HTTP/10.0 200 OK\r\n\r\n", proxy_reply::not_http,
       "HTTP/10.0 200 OK"},
      {"no reason phrase", "HTTP/1.0 200\r\n\r\n", proxy_reply::no_second_space, "HTTP/1.0 200"},
      {"terminal escape in the reason phrase", "HTTP/1.0 403 \x1b[2J forbidden\r\n\r\n",
       proxy_reply::not_http, "HTTP/1.0 403 \x1b[2J forbidden"},
      {"another code", "HTTP/1.0 403 Forbidden\r\n\r\n", proxy_reply::refused,
       "HTTP/1.0 403 Forbidden"},
      {"code 2000", "HTTP/1.0 2000 OK\r\n\r\n", proxy_reply::refused, "HTTP/1.0 2000 OK"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string status_line;
    EXPECT_EQ(judge_proxy_reply(r.received, status_line), r.verdict);
    // An incomplete header block has no status line to compare.
    if (r.verdict != proxy_reply::incomplete) {
      EXPECT_EQ(status_line, r.status_line);
    }
  }
}

TEST(SslProxy, DirectListDecidesWhetherTheProxyIsUsed) {
  struct row {
    const char* name;
    bool use_proxy_settings;
    const char* direct;
    bool want_direct;
  } rows[] = {
      {"no proxy configured", false, nullptr, true},
      {"listed among blanks and empty pieces", true, " 10.0.0.5 ;; 127.0.0.1 ", true},
      {"not listed", true, "10.0.0.5;127.0.0.10", false},
      {"no direct list", true, nullptr, false},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    recording_eh log;
    one_shot_server target_server([](int fd) { echo_until_closed(fd); });
    // The proxy's port refuses connections: a connection through it fails.
    uint16_t refusing_port = 0;
    fd_guard refusing = testing::loopback_listener(&refusing_port, false);
    // Stays empty in the row without a proxy; otherwise its destruction at the end of the pass
    // clears the settings for the next row.
    std::unique_ptr<proxy_settings_guard> settings;
    if (c.use_proxy_settings)
      settings = std::make_unique<proxy_settings_guard>("127.0.0.1",
                                                        std::to_string(refusing_port), c.direct);
    iocinetaddr target = testing::loopback_address(&log, target_server.port());
    probe_outcome out = run_probe(log, target);
    EXPECT_EQ(out.tunnel_ready, c.want_direct) << log.all();
    if (c.want_direct) {
      EXPECT_EQ(out.echoed, "ping");
    }
  }
}

// tinyproxy from the distribution, on a free loopback port with its own configuration.
class tinyproxy_instance {
 public:
  explicit tinyproxy_instance(uint16_t allowed_port) {
    // A port found free can be taken before tinyproxy binds it, so each attempt picks a new one
    // and rewrites the configuration.
    for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
      port_ = testing::free_port();
      const std::string conf = dir_.file("tinyproxy.conf");
      // The temporary stream is closed at the end of this statement, so the file is complete
      // before tinyproxy reads it.
      std::ofstream(conf) << "Port " << port_ << "\n"
                          << "Listen 127.0.0.1\n"
                          << "Allow 127.0.0.1\n"
                          << "ConnectPort " << allowed_port << "\n"
                          << "Timeout 60\n"
                          << "LogLevel Info\n"
                          << "PidFile \"" << dir_.file("tinyproxy.pid") << "\"\n"
                          << "LogFile \"" << dir_.file("tinyproxy.log") << "\"\n";
      // With -d tinyproxy stays in the foreground, so the child process held here is the proxy
      // itself.
      process_ = std::make_unique<testing::child_process>(
          std::vector<std::string>{"tinyproxy", "-d", "-c", conf}, dir_.file("output"));
      // An answering port is not enough: another program may hold it while tinyproxy has already
      // exited.
      ready_ = testing::wait_for_port(port_, 10) && process_->running();
      if (!ready_) process_.reset();
    }
  }
  bool ready() const { return ready_; }
  uint16_t port() const { return port_; }

 private:
  // Declared before the process, so the process is destroyed first and its directory is still
  // there until then.
  testing::temp_dir dir_;
  std::unique_ptr<testing::child_process> process_;
  uint16_t port_ = 0;
  bool ready_ = false;
};

bool tinyproxy_installed() { return testing::run_shell("command -v tinyproxy"); }

TEST(SslProxy, ThroughTinyproxy) {
  if (!tinyproxy_installed()) GTEST_SKIP() << "tinyproxy is not installed (scripts/setup.sh)";
  recording_eh log;
  one_shot_server allowed([](int fd) { echo_until_closed(fd); });
  tinyproxy_instance proxy(allowed.port());
  ASSERT_TRUE(proxy.ready());
  proxy_settings_guard settings("127.0.0.1", std::to_string(proxy.port()), nullptr);

  iocinetaddr allowed_target = testing::loopback_address(&log, allowed.port());
  probe_outcome through = run_probe(log, allowed_target);
  EXPECT_TRUE(through.tunnel_ready) << log.all();
  EXPECT_EQ(through.echoed, "ping");
  EXPECT_TRUE(log.lines().empty()) << log.all();

  // A port the proxy does not allow: the proxy's refusal is reported with its status line.
  one_shot_server forbidden([](int) {});
  // This server does listen, so the failure can only come from the proxy's ConnectPort rule, which
  // names the other port.
  iocinetaddr forbidden_target = testing::loopback_address(&log, forbidden.port());
  probe_outcome refused = run_probe(log, forbidden_target);
  EXPECT_FALSE(refused.tunnel_ready);
  EXPECT_TRUE(refused.deleted);
  // The text stops after the code, so the check does not depend on tinyproxy's reason phrase.
  EXPECT_TRUE(log.saw("unable to connect. proxy gave error: \"HTTP/1.0 403")) << log.all();
}

}  // namespace
}  // namespace zub
