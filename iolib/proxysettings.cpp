/*
 * Keeps one process-wide set of proxy strings, built on first use, behind plain functions. Access
 * takes no lock, so configuring or clearing must not overlap with reads on other threads.
 */
#include "iolib/proxysettings.h"

#include <string>

namespace zub {

namespace {

struct proxy_settings {
  std::string host;
  std::string port;
  std::string direct;
};

proxy_settings& settings() {
  static proxy_settings instance;
  return instance;
}

}  // namespace

void sslproxy_configure(const char* host, const char* port, const char* direct) {
  if (host == nullptr || port == nullptr) return;
  settings().host = host;
  settings().port = port;
  settings().direct = direct != nullptr ? direct : "";
}

// The pointer leads into the stored string, so it holds only until the next configure or clear.
const char* sslproxy_host() { return settings().host.c_str(); }
const char* sslproxy_port() { return settings().port.c_str(); }
const char* sslproxy_direct() { return settings().direct.c_str(); }

bool sslproxy_in_use() { return !settings().host.empty() && !settings().port.empty(); }

void sslproxy_clear() { settings() = proxy_settings{}; }

}  // namespace zub
