#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/param_name.h"
#include "tests/support/sockets.h"

namespace zub {
namespace {

using test::fd_guard;

// An address word as the tables print it: the word in network byte order, printed as a
// number of this computer's byte order.
std::string table_word(uint32_t host_order) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(htonl(host_order)));
  return text;
}

std::string table_port(uint16_t port) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", port);
  return text;
}

std::string v4(uint32_t address, uint16_t port) {
  return table_word(address) + ":" + table_port(port);
}

std::string v6_mapped(uint32_t address, uint16_t port) {
  return "0000000000000000" + table_word(0xffff) + table_word(address) + ":" + table_port(port);
}

// A line of the tables with the columns the kernel writes.
std::string table_line(const std::string& local, const std::string& remote,
                       const std::string& uid, const std::string& inode) {
  return "   3: " + local + " " + remote + " 01 00000000:00000000 00:00000000 00000000 " + uid +
         "        0 " + inode + " 1 0000000038a77b58 20 4 30 10 -1";
}

constexpr uint32_t loopback = INADDR_LOOPBACK;
constexpr uint32_t other_address = 0x7f000002;  // 127.0.0.2
const tcp_endpoint sought_local{loopback, 40001};
const tcp_endpoint sought_remote{loopback, 21};

struct line_case {
  const char* name;
  std::string line;
  bool found;
  uid_t owner;
};

void PrintTo(const line_case& c, std::ostream* os) { *os << c.name; }

const line_case line_cases[] = {
    {"IPv4 socket of the user", table_line(v4(loopback, 40001), v4(loopback, 21), "1000", "4711"),
     true, 1000},
    {"IPv4 socket of root", table_line(v4(loopback, 40001), v4(loopback, 21), "0", "4711"), true,
     0},
    {"IPv6 socket with mapped addresses",
     table_line(v6_mapped(loopback, 40001), v6_mapped(loopback, 21), "65534", "17"), true, 65534},
    {"closed by its process",
     table_line(v4(loopback, 40001), v4(loopback, 21), "0", "0"), false, 0},
    {"other local port", table_line(v4(loopback, 40002), v4(loopback, 21), "1000", "4711"),
     false, 0},
    {"other remote address",
     table_line(v4(loopback, 40001), v4(other_address, 21), "1000", "4711"), false, 0},
    {"ends swapped", table_line(v4(loopback, 21), v4(loopback, 40001), "1000", "4711"), false,
     0},
    {"IPv6 address not mapped",
     table_line("00000000000000000000000001000000:9C41", v6_mapped(loopback, 21), "1000", "4711"),
     false, 0},
    {"column titles",
     "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
     "timeout inode",
     false, 0},
    {"line cut before the inode", "   3: " + v4(loopback, 40001) + " " + v4(loopback, 21) + " 01",
     false, 0},
    {"owner not a number", table_line(v4(loopback, 40001), v4(loopback, 21), "x", "4711"), false,
     0},
    {"port too long", table_line(v4(loopback, 40001) + "1", v4(loopback, 21), "1000", "4711"),
     false, 0},
    {"empty line", "", false, 0},
};

class SocketTableLine : public testing::TestWithParam<line_case> {};

TEST_P(SocketTableLine, GivesTheOwnerOfThatSocketOnly) {
  const line_case& c = GetParam();
  const std::optional<uid_t> owner = socket_table_owner(c.line, sought_local, sought_remote);
  ASSERT_EQ(owner.has_value(), c.found) << c.line;
  if (c.found) {
    EXPECT_EQ(*owner, c.owner);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SocketTableLine, testing::ValuesIn(line_cases),
                         test::param_name());

uid_t nobody_uid() {
  const passwd* entry = ::getpwnam("nobody");
  return entry ? entry->pw_uid : 65534;
}

// A loopback listener and the connection accepted from a client that `connect` makes.
class accepted_connection {
 public:
  accepted_connection() { listener_ = test::loopback_listener(&port_); }
  uint16_t port() const { return port_; }
  int accept() {
    accepted_.reset();
    accepted_.fd = ::accept(listener_.fd, nullptr, nullptr);
    return accepted_.fd;
  }
  void close() { accepted_.reset(); }

 private:
  uint16_t port_ = 0;
  fd_guard listener_;
  fd_guard accepted_;
};

TEST(PeerSocketOwner, IsTheUserOfTheConnectingProcess) {
  accepted_connection server;
  fd_guard client(test::connect_loopback(server.port()));
  ASSERT_GE(client.fd, 0);
  const int accepted = server.accept();
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(peer_socket_owner(accepted), ::geteuid());
  // The other way round as well: the client's peer is the accepting socket.
  EXPECT_EQ(peer_socket_owner(client.fd), ::geteuid());
}

TEST(PeerSocketOwner, TellsAnotherUserApart) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can connect as another user";
  accepted_connection server;
  // The child connects as nobody and holds its socket until the server end closes.
  std::thread child([&] {
    const int status = test::run_in_child(
        [&] {
          fd_guard client(test::connect_loopback(server.port()));
          if (client.fd < 0) return 2;
          return test::peer_closed(client.fd, 20) ? 0 : 3;
        },
        true);
    EXPECT_EQ(status, 0);
  });
  const int accepted = server.accept();
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(peer_socket_owner(accepted), nobody_uid());
  server.close();
  child.join();
}

TEST(PeerSocketOwner, ASocketItsProcessClosedHasNoOwner) {
  accepted_connection server;
  fd_guard client(test::connect_loopback(server.port()));
  ASSERT_GE(client.fd, 0);
  const int accepted = server.accept();
  ASSERT_GE(accepted, 0);
  client.reset();
  EXPECT_EQ(peer_socket_owner(accepted), std::nullopt);
}

TEST(PeerSocketOwner, FindsAnIPv6SocketConnectedToAnIPv4Address) {
  accepted_connection server;
  fd_guard client(::socket(AF_INET6, SOCK_STREAM, 0));
  ASSERT_GE(client.fd, 0);
  sockaddr_in6 target{};
  target.sin6_family = AF_INET6;
  target.sin6_port = htons(server.port());
  ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &target.sin6_addr), 1);
  ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
  const int accepted = server.accept();
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(peer_socket_owner(accepted), ::geteuid());
}

TEST(LocalAddress, LoopbackAndInterfaceAddressesAreLocal) {
  EXPECT_TRUE(is_local_address(INADDR_LOOPBACK));
  EXPECT_TRUE(is_local_address(0x7f010203));  // 127.1.2.3
  EXPECT_FALSE(is_local_address(0xc0000201));  // 192.0.2.1, kept for documentation
  ifaddrs* interfaces = nullptr;
  ASSERT_EQ(::getifaddrs(&interfaces), 0);
  for (const ifaddrs* i = interfaces; i; i = i->ifa_next)
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET) {
      const uint32_t address =
          ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
      EXPECT_TRUE(is_local_address(address)) << i->ifa_name;
    }
  ::freeifaddrs(interfaces);
}

}  // namespace
}  // namespace zub
