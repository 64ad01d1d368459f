// IPv4 addresses from texts, numbers and system addresses; what is reported and what stays
// valid.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>

#include <string>

#include "iolib/iocaddr.h"

namespace zub {
namespace {

class iocaddr_test : public ::testing::Test {
 protected:
  // creator is built from the handler before the handler has its BIO. That works because the stub
  // refers to the handler and reports through whatever BIO it has at that time.
  iocaddr_test() : bio(BIO_new(BIO_s_mem())), creator(&handler) { handler.set_bio(bio); }
  ~iocaddr_test() override { BIO_free(bio); }

  // Returns what was reported since the last call. The text is copied before the reset, because
  // the pointer leads into the BIO's own memory.
  std::string reports() {
    char* text = nullptr;
    const long n = BIO_get_mem_data(bio, &text);
    std::string out(text, static_cast<std::size_t>(n));
    (void)BIO_reset(bio);
    return out;
  }

  BIO* bio;
  ehbio handler;
  ehstub creator;
};

TEST_F(iocaddr_test, texts_give_address_port_and_text) {
  struct row {
    const char* host;
    const char* port;
    int valid;
    const char* text;
    const char* report;
  } rows[] = {
      {"127.0.0.1", "80", 1, "127.0.0.1:80", ""},
      {"10.1.2.3", "8080", 1, "10.1.2.3:8080", ""},
      {"127.0.0.1", "ftp", 1, "127.0.0.1:21", ""},       // services database
      {"127.0.0.1", "", 1, "127.0.0.1:0", ""},           // empty port text is port 0
      {"127.0.0.1", "65535", 1, "127.0.0.1:65535", ""},
      {"localhost", "443", 1, "127.0.0.1:443", ""},      // host name resolved
      {"255.255.255.255", "80", 1, "255.255.255.255:80",
       "hostname \"255.255.255.255\" unparsable\n"},
      {"", "80", 1, "255.255.255.255:80", "hostname \"\" unparsable\n"},
      {"1.2.3.400", "80", 1, "255.255.255.255:80", "hostname \"1.2.3.400\" unparsable\n"},
      // Ports that are no port: reported, and the address is unusable.
      {"127.0.0.1", "70000", 0, "invalid address", "port \"70000\" out of range\n"},
      {"127.0.0.1", "99999999999999999999", 0, "invalid address",
       "port \"99999999999999999999\" out of range\n"},
      {"127.0.0.1", "80a", 0, "invalid address", "port \"80a\" unknown\n"},
      {"127.0.0.1", "no-such-service", 0, "invalid address", "port \"no-such-service\" unknown\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.host) + " / " + r.port);
    iocinetaddr address(&creator, r.host, r.port);
    EXPECT_EQ(address.is_valid(), r.valid);
    EXPECT_EQ(address.text(), r.text);
    EXPECT_EQ(reports(), r.report);
    // The size of a sockaddr_in, which holds for an invalid address too.
    EXPECT_EQ(address.length(), 16);
  }
}

TEST_F(iocaddr_test, unknown_host_name_is_reported_and_stays_valid) {
  // The .invalid domain is reserved and never resolves. Which failure comes back depends on the
  // resolver, so three codes are accepted.
  iocinetaddr address(&creator, "no-such-host.invalid", "80");
  EXPECT_EQ(address.is_valid(), 1);
  EXPECT_EQ(address.address(), 0xFFFFFFFFu);
  const std::string report = reports();
  EXPECT_EQ(report.rfind("hostname unknown:", 0), 0u) << report;
  // The resolver's failure has no errno: the code is named.
  const bool named = report == "hostname unknown:11001:WSAHOST_NOT_FOUND\n" ||
                     report == "hostname unknown:11002:WSATRY_AGAIN\n" ||
                     report == "hostname unknown:11004:WSANO_DATA\n";
  EXPECT_TRUE(named) << report;
}

TEST_F(iocaddr_test, numbers_are_taken_in_network_byte_order) {
  iocinetaddr both(&creator, htonl(0x0A010203), htons(8080));
  EXPECT_EQ(both.text(), "10.1.2.3:8080");
  EXPECT_EQ(both.address(), 0x0A010203u);
  EXPECT_EQ(both.port(), 8080);

  iocinetaddr host_and_number(&creator, "192.168.1.1", htons(21));
  EXPECT_EQ(host_and_number.text(), "192.168.1.1:21");

  iocinetaddr number_and_text(&creator, htonl(INADDR_LOOPBACK), "22");
  EXPECT_EQ(number_and_text.text(), "127.0.0.1:22");
  EXPECT_EQ(reports(), "");
}

TEST_F(iocaddr_test, system_addresses_are_valid_only_for_ipv4) {
  sockaddr_in inet{};
  inet.sin_family = AF_INET;
  inet.sin_port = htons(1036);
  inet.sin_addr.s_addr = htonl(0x7F000001);
  iocinetaddr from_system(&creator, reinterpret_cast<sockaddr*>(&inet));
  EXPECT_EQ(from_system.is_valid(), 1);
  EXPECT_EQ(from_system.text(), "127.0.0.1:1036");

  iocinetaddr copy(from_system);
  EXPECT_EQ(copy.text(), "127.0.0.1:1036");
  // The copy reports through the same handler as its source.
  EXPECT_EQ(copy.handler(), &handler);

  // The zeroed family is AF_UNSPEC, not AF_INET.
  sockaddr_in unset{};
  iocinetaddr family_zero(&creator, reinterpret_cast<sockaddr*>(&unset));
  EXPECT_EQ(family_zero.is_valid(), 0);
  EXPECT_EQ(family_zero.text(), "invalid address");

  sockaddr_in6 inet6{};
  inet6.sin6_family = AF_INET6;
  iocinetaddr other_family(&creator, reinterpret_cast<sockaddr*>(&inet6));
  EXPECT_EQ(other_family.is_valid(), 0);
  // Unlike a bad port, a wrong family makes the object invalid without a report.
  EXPECT_EQ(reports(), "");
}

}  // namespace
}  // namespace zub
