// Helpers for the tunnel and console-server tests: temporary directories, a test PKI made
// with the openssl command, configuration files made through the store, a real echo/sink
// server on loopback, child processes with bounded waits, and small socket utilities.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/pem.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "secconf/secconf_io.h"
#include "secconf/secconf_keys.h"
#include "secconf/secconf_schema.h"
#include "secconf/secconf_text.h"
#include "tests/support/child_process.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace zub::test {

// ---------------------------------------------------------------- sockets

// A port that was free a moment ago: bound to port 0 and closed again.
inline int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

inline int connect_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline int local_port_of(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// Waits until someone listens on the port.
inline bool wait_for_listener(int port, double seconds = 20) {
  return wait_until([&] {
    int fd = connect_loopback(port);
    if (fd < 0) return false;
    close(fd);
    return true;
  }, seconds);
}

// Sends everything; false on error.
inline bool send_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t sent = send(fd, data, n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    n -= static_cast<size_t>(sent);
  }
  return true;
}

// Reads until `n` bytes came, the peer closed, or the bound ran out.
inline std::string recv_exact(int fd, size_t n, double seconds = 20) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  char buffer[65536];
  while (got.size() < n && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t r = recv(fd, buffer, std::min(sizeof buffer, n - got.size()), 0);
    if (r <= 0) break;
    got.append(buffer, static_cast<size_t>(r));
  }
  return got;
}

// True when the peer closed the connection (end of stream or reset) within the bound.
inline bool peer_closed(int fd, double seconds = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t r = recv(fd, buffer, sizeof buffer, 0);
    if (r <= 0) return true;
  }
  return false;
}

// A real TCP server on 127.0.0.1 port 0: echoes (or, as a sink, swallows) what every
// connection sends, and records how many bytes each connection brought.
class echo_server {
 public:
  explicit echo_server(bool echo = true) : echo_(echo) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener_, 512);
    port_ = local_port_of(listener_);
    wake_ = eventfd(0, EFD_NONBLOCK);
    thread_ = std::thread([this] { loop(); });
  }
  ~echo_server() {
    uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    thread_.join();
    for (auto& c : connections_) close(c.fd);
    close(listener_);
    close(wake_);
  }

  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }
  int open_connections() const { return open_.load(); }
  long total_received() const { return received_.load(); }

 private:
  struct connection {
    int fd;
    std::string pending;  // bytes still to echo
  };

  void loop() {
    for (;;) {
      std::vector<pollfd> fds;
      fds.push_back({wake_, POLLIN, 0});
      fds.push_back({listener_, POLLIN, 0});
      for (auto& c : connections_) {
        short events = c.pending.empty() || c.pending.size() < (1 << 20) ? POLLIN : 0;
        if (!c.pending.empty()) events |= POLLOUT;
        fds.push_back({c.fd, events, 0});
      }
      if (poll(fds.data(), fds.size(), 1000) < 0) continue;
      if (fds[0].revents) return;
      if (fds[1].revents & POLLIN) {
        int fd = accept(listener_, nullptr, nullptr);
        if (fd >= 0) {
          fcntl(fd, F_SETFL, O_NONBLOCK);
          connections_.push_back({fd, {}});
          ++accepted_;
          ++open_;
        }
      }
      std::vector<connection> kept;
      for (size_t i = 0; i < connections_.size(); ++i) {
        connection& c = connections_[i];
        short revents = i + 2 < fds.size() ? fds[i + 2].revents : 0;
        bool alive = true;
        if (revents & (POLLIN | POLLHUP | POLLERR)) {
          char buffer[65536];
          ssize_t r = recv(c.fd, buffer, sizeof buffer, 0);
          if (r > 0) {
            received_ += r;
            if (echo_) c.pending.append(buffer, static_cast<size_t>(r));
          } else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            alive = false;
          }
        }
        if (alive && !c.pending.empty() && (revents & POLLOUT)) {
          ssize_t s = send(c.fd, c.pending.data(), c.pending.size(), MSG_NOSIGNAL);
          if (s > 0)
            c.pending.erase(0, static_cast<size_t>(s));
          else if (s < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            alive = false;
        }
        if (alive) {
          kept.push_back(std::move(c));
        } else {
          close(c.fd);
          --open_;
        }
      }
      connections_.swap(kept);
    }
  }

  bool echo_;
  int listener_ = -1;
  int wake_ = -1;
  int port_ = 0;
  std::vector<connection> connections_;
  std::atomic<int> accepted_{0};
  std::atomic<int> open_{0};
  std::atomic<long> received_{0};
  std::thread thread_;
};

// ---------------------------------------------------------------- certificates

// A CA and agent certificates made with the openssl command, once per test program.
struct test_pki {
  std::string dir;
  std::string ca_cert, ca_key;
  std::string server_cert, server_key;  // CN=server, subjectAltName IP:127.0.0.1
  std::string client_cert, client_key;  // CN=client
  std::string other_cert, other_key;    // CN=client as well, but from another CA
  std::string other_ca_cert;
  static constexpr const char* server_subject = "/O=Zub Test/CN=server";
  static constexpr const char* client_subject = "/O=Zub Test/CN=client";
  bool ok = false;
};

inline bool make_ca(const std::string& dir, const std::string& name, const std::string& subject) {
  return run_shell("cd " + shell_quote(dir) + " && openssl req -x509 -newkey rsa:2048 -nodes"
                   " -keyout " + name + ".key -out " + name + ".pem -days 30 -subj " +
                   shell_quote(subject),
                   dir + "/openssl.log");
}

inline bool make_leaf(const std::string& dir, const std::string& ca, const std::string& name,
                      const std::string& subject, const std::string& extensions = "") {
  std::string ext_opt;
  if (!extensions.empty()) {
    write_file(dir + "/" + name + ".ext", extensions + "\n");
    ext_opt = " -extfile " + name + ".ext";
  }
  return run_shell("cd " + shell_quote(dir) + " && openssl req -newkey rsa:2048 -nodes -keyout " +
                       name + ".key -out " + name + ".csr -subj " + shell_quote(subject) +
                       " && openssl x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " +
                       ca + ".key -CAcreateserial -out " + name + ".pem -days 30" + ext_opt,
                   dir + "/openssl.log");
}

inline const test_pki& shared_pki() {
  static temp_dir directory;
  static test_pki pki = [] {
    test_pki p;
    p.dir = directory.path();
    p.ok = make_ca(p.dir, "ca", "/O=Zub Test/CN=Zub Test CA") &&
           make_ca(p.dir, "otherca", "/O=Elsewhere/CN=Other CA") &&
           make_leaf(p.dir, "ca", "server", test_pki::server_subject,
                     "subjectAltName=IP:127.0.0.1") &&
           make_leaf(p.dir, "ca", "client", test_pki::client_subject) &&
           make_leaf(p.dir, "otherca", "other", test_pki::client_subject);
    auto f = [&](const char* n) { return p.dir + "/" + n; };
    p.ca_cert = f("ca.pem");
    p.ca_key = f("ca.key");
    p.server_cert = f("server.pem");
    p.server_key = f("server.key");
    p.client_cert = f("client.pem");
    p.client_key = f("client.key");
    p.other_cert = f("other.pem");
    p.other_key = f("other.key");
    p.other_ca_cert = f("otherca.pem");
    return p;
  }();
  return pki;
}

// ---------------------------------------------------------------- configurations

inline X509* load_cert(const std::string& path) {
  BIO* in = BIO_new_file(path.c_str(), "r");
  if (!in) return nullptr;
  X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  return cert;
}

inline EVP_PKEY* load_key(const std::string& path) {
  BIO* in = BIO_new_file(path.c_str(), "r");
  if (!in) return nullptr;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  return key;
}

// One session as a test writes it.
struct session_def {
  std::string name = "tun";
  std::string port;
  std::string bindaddr;
  std::string server = "127.0.0.1";
  std::string serverport;
  std::string cipherlist;
  std::string login;
  std::string cert = "agent";
  std::string root = "ca";
  std::string key = "agentkey";
  int multicall = 1;
  int cache = 0;
  int timeout = 0;
  int accept_timeout = 0;
  int nodelay = 1;
  int sslmode = 1;
  int noclientauth = 0;
  // Partner entries: pattern, then mapped name, address and netmask where given.
  std::vector<std::vector<std::string>> partners;
};

// The certificate and key that a configuration stores as the agent's own.
struct agent_identity {
  std::string cert_path;
  std::string key_path;
  std::string root_path;
};

// Adds the identity and the sessions to a configuration through the store functions.
inline bool fill_config(secconf_config* conf, const std::string& password,
                        const agent_identity& identity, const std::vector<session_def>& sessions) {
  X509* cert = load_cert(identity.cert_path);
  X509* root = load_cert(identity.root_path);
  EVP_PKEY* key = load_key(identity.key_path);
  bool ok = cert && root && key && secconf_put_cert(conf, "agent", cert) &&
            secconf_put_root(conf, "ca", root);
  if (ok) {
    char* text = secconf_encrypt_key(key, password.c_str(), "des3");
    ok = text && secconf_put_key_text(conf, "agentkey", text);
    OPENSSL_free(text);
  }
  X509_free(cert);
  X509_free(root);
  EVP_PKEY_free(key);
  for (const session_def& s : sessions) {
    if (!ok) break;
    session_record r{};
    r.name = s.name.c_str();
    r.port = s.port.c_str();
    r.bindaddr = s.bindaddr.empty() ? nullptr : s.bindaddr.c_str();
    r.server = s.server.c_str();
    r.serverport = s.serverport.c_str();
    r.cipherlist = s.cipherlist.empty() ? nullptr : s.cipherlist.c_str();
    r.cert = s.cert.c_str();
    r.root = s.root.c_str();
    r.key = s.key.c_str();
    r.multicall = s.multicall;
    r.login = s.login.empty() ? nullptr : s.login.c_str();
    r.cache = s.cache;
    r.timeout = s.timeout;
    r.accept_timeout = s.accept_timeout;
    r.nodelay = s.nodelay;
    r.sslmode = s.sslmode;
    r.noclientauth = s.noclientauth;
    ok = secconf_put_session(conf, &r);
    for (const auto& entry : s.partners) {
      if (!ok || entry.empty()) break;
      std::vector<const char*> fields;
      for (size_t i = 1; i < entry.size(); ++i) fields.push_back(entry[i].c_str());
      fields.push_back(nullptr);
      ok = secconf_put_partner(conf, s.name.c_str(), entry[0].c_str(), fields.data());
    }
  }
  return ok;
}

// Writes a configuration file with the agent identity and the sessions.
inline bool write_config(const std::string& path, const std::string& password,
                         const agent_identity& identity, const std::vector<session_def>& sessions) {
  secconf_config* conf = secconf_text_new();
  bool ok = conf && fill_config(conf, password, identity, sessions);
  if (ok) {
    secconf_save_random(conf);
    ok = secconf_io(conf, 1, path.c_str(), password.c_str(), "des3", "md5", nullptr) != nullptr;
  }
  secconf_text_free(conf);
  return ok;
}

}  // namespace zub::test
