// Proxy settings: what is stored, what is ignored, and when the proxy counts as in use.
#include <gtest/gtest.h>

#include <string>

#include "iolib/proxysettings.h"

namespace zub {
namespace {

TEST(proxysettings, configure_cases) {
  struct row {
    const char* host;
    const char* port;
    const char* direct;
    const char* want_host;
    const char* want_port;
    const char* want_direct;
    bool in_use;
  } rows[] = {
      {nullptr, "3128", "10.0.0.1", "", "", "", false},       // host missing: nothing changes
      {"proxy", nullptr, "10.0.0.1", "", "", "", false},      // port missing: nothing changes
      {"proxy", "3128", nullptr, "proxy", "3128", "", true},  // no direct list: proxy for all
      {"proxy", "http", "10.0.0.1;10.0.0.2", "proxy", "http", "10.0.0.1;10.0.0.2", true},
      {"", "3128", "", "", "3128", "", false},                // stored, but not in use
      {"proxy", "", "", "proxy", "", "", false},
  };
  for (const auto& r : rows) {
    sslproxy_clear();
    sslproxy_configure(r.host, r.port, r.direct);
    EXPECT_STREQ(sslproxy_host(), r.want_host);
    EXPECT_STREQ(sslproxy_port(), r.want_port);
    EXPECT_STREQ(sslproxy_direct(), r.want_direct);
    EXPECT_EQ(sslproxy_in_use(), r.in_use);
  }
  sslproxy_clear();
}

TEST(proxysettings, settings_are_copies_and_a_later_null_keeps_them) {
  std::string host = "proxy.example";
  std::string port = "8080";
  sslproxy_configure(host.c_str(), port.c_str(), "1.2.3.4");
  host.assign("changed");
  port.assign("1");
  sslproxy_configure(nullptr, "9999", nullptr);
  EXPECT_STREQ(sslproxy_host(), "proxy.example");
  EXPECT_STREQ(sslproxy_port(), "8080");
  EXPECT_STREQ(sslproxy_direct(), "1.2.3.4");
  sslproxy_clear();
  EXPECT_FALSE(sslproxy_in_use());
}

}  // namespace
}  // namespace zub
