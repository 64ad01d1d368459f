// Helpers for the tunnel and console-server tests: the test PKI made once per program and
// configuration files made through the store. Temporary directories, child processes, loopback
// sockets, the echo/sink server and the certificate makers come from tests/support.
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
#include "tests/support/echo_server.h"
#include "tests/support/pki.h"
#include "tests/support/shell.h"
#include "tests/support/sockets.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace zub::test {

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
