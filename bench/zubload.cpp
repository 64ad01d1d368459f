// Load generator and echo server for the tunnel benchmark.
//
//   zubload echo                         echo server on 127.0.0.1, port 0; prints the port
//   zubload rate HOST PORT SECONDS THREADS
//                                        new connections per second, each with one small echo
//   zubload latency HOST PORT COUNT      round-trip time of small messages on one connection
//   zubload pipeline HOST PORT SECONDS DEPTH
//                                        small messages per second on one connection with
//                                        DEPTH of them in flight (pipelined requests)
//   zubload hold HOST PORT N ROUNDS [PAUSE]
//                                        opens N connections, exchanges ROUNDS messages on all
//                                        of them, prints "held", waits for a line on stdin,
//                                        closes them all; with PAUSE it also stops once PAUSE
//                                        connections are open, prints "paused" and waits for a
//                                        line before it opens the rest
//
// Every result line is "key=value ..." so that the benchmark script can pick the figures.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr size_t message_size = 64;
constexpr int io_timeout_ms = 10000;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

void set_nodelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Waits until fd is ready for the given events; false on time-out or error.
bool wait_for(int fd, short events) {
  pollfd p{fd, events, 0};
  return poll(&p, 1, io_timeout_ms) == 1 && (p.revents & (events | POLLHUP | POLLERR));
}

int connect_to(const char* host, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host, &a.sin_addr);
  timeval tv{io_timeout_ms / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  set_nodelay(fd);
  return fd;
}

bool write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!wait_for(fd, POLLOUT)) return false;
      continue;
    }
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool read_all(int fd, char* data, size_t n) {
  while (n > 0) {
    ssize_t r = recv(fd, data, n, 0);
    if (r < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!wait_for(fd, POLLIN)) return false;
      continue;
    }
    if (r <= 0) return false;
    data += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// One message out, the same message back.
bool echo_once(int fd) {
  char out[message_size], in[message_size];
  std::memset(out, 'z', sizeof out);
  return write_all(fd, out, sizeof out) && read_all(fd, in, sizeof in) &&
         std::memcmp(in, out, sizeof in) == 0;
}

// ---- echo server -------------------------------------------------------------------------

struct echo_conn {
  std::string pending;  // bytes read but not yet written back
};

int run_echo_server() {
  signal(SIGPIPE, SIG_IGN);
  int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lfd, 4096) != 0) {
    perror("echo: bind/listen");
    return 1;
  }
  socklen_t len = sizeof a;
  getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  std::printf("%d\n", ntohs(a.sin_port));
  std::fflush(stdout);
  set_nonblocking(lfd);

  int ep = epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{EPOLLIN, {.fd = lfd}};
  epoll_ctl(ep, EPOLL_CTL_ADD, lfd, &ev);
  std::unordered_map<int, echo_conn> conns;
  std::vector<epoll_event> events(1024);
  char buf[65536];

  auto drop = [&](int fd) {
    epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    conns.erase(fd);
  };
  auto watch = [&](int fd, bool want_write) {
    epoll_event e{want_write ? uint32_t(EPOLLOUT) : uint32_t(EPOLLIN), {.fd = fd}};
    epoll_ctl(ep, EPOLL_CTL_MOD, fd, &e);
  };
  // Writes what is pending; true when the connection stays.
  auto flush = [&](int fd, echo_conn& c) {
    while (!c.pending.empty()) {
      ssize_t w = send(fd, c.pending.data(), c.pending.size(), MSG_NOSIGNAL);
      if (w < 0 && errno == EAGAIN) {
        watch(fd, true);
        return true;
      }
      if (w <= 0) return false;
      c.pending.erase(0, static_cast<size_t>(w));
    }
    watch(fd, false);
    return true;
  };

  for (;;) {
    int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), -1);
    if (n < 0 && errno == EINTR) continue;
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == lfd) {
        for (;;) {
          int c = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (c < 0) break;
          set_nodelay(c);
          conns[c];
          epoll_event e{EPOLLIN, {.fd = c}};
          epoll_ctl(ep, EPOLL_CTL_ADD, c, &e);
        }
        continue;
      }
      auto it = conns.find(fd);
      if (it == conns.end()) continue;
      echo_conn& c = it->second;
      if (!c.pending.empty()) {
        if (!flush(fd, c)) drop(fd);
        continue;
      }
      ssize_t r = recv(fd, buf, sizeof buf, 0);
      if (r < 0 && errno == EAGAIN) continue;
      if (r <= 0) {
        drop(fd);
        continue;
      }
      c.pending.assign(buf, static_cast<size_t>(r));
      if (!flush(fd, c)) drop(fd);
    }
  }
}

// ---- new connections per second ----------------------------------------------------------

int run_rate(const char* host, int port, double seconds, int threads) {
  std::atomic<long> done{0}, failed{0};
  auto deadline = clock_type::now() + std::chrono::duration_cast<clock_type::duration>(
                                          std::chrono::duration<double>(seconds));
  auto start = clock_type::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      while (clock_type::now() < deadline) {
        int fd = connect_to(host, port);
        bool ok = fd >= 0 && echo_once(fd);
        if (fd >= 0) close(fd);
        (ok ? done : failed)++;
      }
    });
  }
  for (auto& w : workers) w.join();
  double elapsed = seconds_since(start);
  std::printf("conn_per_s=%.1f done=%ld failed=%ld\n", done / elapsed, done.load(),
              failed.load());
  return 0;
}

// ---- round-trip latency ------------------------------------------------------------------

int run_latency(const char* host, int port, int count) {
  int fd = connect_to(host, port);
  if (fd < 0 || !echo_once(fd)) {
    std::printf("latency_us=nan failed=1\n");
    return 1;
  }
  std::vector<double> us;
  us.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto t0 = clock_type::now();
    if (!echo_once(fd)) break;
    us.push_back(seconds_since(t0) * 1e6);
  }
  close(fd);
  if (us.empty()) {
    std::printf("latency_us=nan failed=1\n");
    return 1;
  }
  std::sort(us.begin(), us.end());
  std::printf("latency_us=%.1f p99_us=%.1f samples=%zu\n", us[us.size() / 2],
              us[us.size() * 99 / 100], us.size());
  return 0;
}

// ---- pipelined messages -----------------------------------------------------------------

// Keeps `depth` messages in flight on one connection: a new one goes out for every one that
// comes back, as a client that pipelines its requests does. Small writes that wait for the
// acknowledgement of earlier ones (Nagle's algorithm) show here.
int run_pipeline(const char* host, int port, double seconds, int depth) {
  int fd = connect_to(host, port);
  if (fd < 0 || depth <= 0 || !echo_once(fd)) {
    std::printf("pipelined_per_s=nan failed=1\n");
    return 1;
  }
  char out[message_size], in[message_size];
  std::memset(out, 'p', sizeof out);
  for (int i = 0; i < depth; ++i)
    if (!write_all(fd, out, sizeof out)) return 1;
  const auto start = clock_type::now();
  long answered = 0;
  while (seconds_since(start) < seconds) {
    if (!read_all(fd, in, sizeof in) || !write_all(fd, out, sizeof out)) {
      std::printf("pipelined_per_s=nan failed=1\n");
      return 1;
    }
    ++answered;
  }
  const double elapsed = seconds_since(start);
  close(fd);
  std::printf("pipelined_per_s=%.0f depth=%d\n", answered / elapsed, depth);
  return 0;
}

// ---- many connections held open ---------------------------------------------------------

// Waits for a line (or the end) on standard input.
void wait_for_go_ahead() {
  char line[16];
  if (!std::fgets(line, sizeof line, stdin)) { /* end of input also lets it go on */
  }
}

int run_hold(const char* host, int port, int n, int rounds, int pause_at) {
  std::vector<int> fds;
  auto t0 = clock_type::now();
  double paused_s = 0;
  for (int i = 0; i < n; ++i) {
    if (i == pause_at) {
      std::printf("opened=%d open_s=%.2f\npaused\n", i, seconds_since(t0));
      std::fflush(stdout);
      auto p0 = clock_type::now();
      wait_for_go_ahead();
      paused_s = seconds_since(p0);
    }
    // One echo before the next connect: the connection is through the tunnel end to end,
    // and the listener's accept queue never overflows.
    int fd = connect_to(host, port);
    if (fd < 0 || !echo_once(fd)) {
      std::printf("held=0 opened=%d failed=1\n", i);
      for (int f : fds) close(f);
      if (fd >= 0) close(fd);
      return 1;
    }
    set_nonblocking(fd);
    fds.push_back(fd);
  }
  double open_s = seconds_since(t0) - paused_s;

  char out[message_size], in[message_size];
  std::memset(out, 'h', sizeof out);
  auto t1 = clock_type::now();
  long exchanged = 0;
  for (int r = 0; r < rounds; ++r) {
    for (int fd : fds)
      if (!write_all(fd, out, sizeof out)) return 1;
    for (int fd : fds)
      if (!read_all(fd, in, sizeof in)) return 1;
    exchanged += n;
  }
  double xs = seconds_since(t1);
  std::printf("held=%d open_s=%.2f msgs_per_s=%.0f\n", n, open_s, exchanged / xs);
  std::printf("held\n");
  std::fflush(stdout);
  wait_for_go_ahead();
  for (int fd : fds) close(fd);
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: zubload echo | rate HOST PORT SECONDS THREADS | latency HOST PORT COUNT"
               " | pipeline HOST PORT SECONDS DEPTH | hold HOST PORT N ROUNDS [PAUSE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc < 2) return usage();
  std::string mode = argv[1];
  if (mode == "echo") return run_echo_server();
  if (mode == "rate" && argc == 6)
    return run_rate(argv[2], std::atoi(argv[3]), std::atof(argv[4]), std::atoi(argv[5]));
  if (mode == "latency" && argc == 5)
    return run_latency(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (mode == "pipeline" && argc == 6)
    return run_pipeline(argv[2], std::atoi(argv[3]), std::atof(argv[4]), std::atoi(argv[5]));
  if (mode == "hold" && (argc == 6 || argc == 7))
    return run_hold(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                    argc == 7 ? std::atoi(argv[6]) : -1);
  return usage();
}
