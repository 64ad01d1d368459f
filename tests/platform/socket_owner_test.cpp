/*
 * Checks how the user behind the far end of a local TCP connection is found, first on bytes and
 * then on real sockets. A table of answers, each built from a matching default with a few fields
 * changed, goes through answer_bytes into socket_diag_answer_owner. The later tests open loopback
 * connections and ask peer_socket_owner about an accepted descriptor, which has to stay open
 * during the lookup. Two of them need root, to connect as another user or to hide /proc, and skip
 * otherwise. The last test covers is_local_address.
 */
#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/param_name.h"
#include "tests/support/sockets.h"

namespace zub {
namespace {

using test::fd_guard;

constexpr uint32_t loopback = INADDR_LOOPBACK;
constexpr uint32_t other_address = 0x7f000002;  // 127.0.0.2
// Endpoints are in host byte order here; answer_bytes converts them to the network order the
// kernel uses.
const tcp_endpoint sought_local{loopback, 40001};
const tcp_endpoint sought_remote{loopback, 21};

// The fields of the kernel's answer about one socket that the lookup reads.
struct answer_fields {
  // The defaults describe an answer that matches the sought connection, so a table row changes
  // only what it is about.
  uint16_t type = SOCK_DIAG_BY_FAMILY;
  uint8_t family = AF_INET;
  tcp_endpoint local = sought_local;
  tcp_endpoint remote = sought_remote;
  uint32_t uid = 1000;
  uint32_t inode = 4711;
  std::size_t cut = 0;  // bytes left off its end
};

void put_address(uint8_t family, uint32_t address, __be32 (&words)[4]) {
  if (family == AF_INET) {
    words[0] = htonl(address);
    return;
  }
  words[2] = htonl(0xffff);
  words[3] = htonl(address);
}

std::vector<unsigned char> answer_bytes(const answer_fields& f) {
  struct {
    nlmsghdr header;
    inet_diag_msg body;
  } answer{};
  // The header states the full length even when bytes are cut off below, so a shortened answer
  // claims more than its buffer holds.
  answer.header.nlmsg_len = sizeof answer;
  answer.header.nlmsg_type = f.type;
  answer.body.idiag_family = f.family;
  answer.body.idiag_state = 1;
  answer.body.id.idiag_sport = htons(f.local.port);
  answer.body.id.idiag_dport = htons(f.remote.port);
  put_address(f.family, f.local.address, answer.body.id.idiag_src);
  put_address(f.family, f.remote.address, answer.body.id.idiag_dst);
  answer.body.idiag_uid = f.uid;
  answer.body.idiag_inode = f.inode;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&answer);
  // The cut must not exceed the size of the answer. Cutting sizeof(inet_diag_msg) leaves just the
  // netlink header.
  return {bytes, bytes + sizeof answer - f.cut};
}

struct answer_case {
  const char* name;
  answer_fields fields;
  // Optional, because uid 0 is a real owner (root) and must differ from finding none.
  std::optional<uid_t> owner;
};

// Found by GoogleTest through argument-dependent lookup, so a failure shows the row's name instead
// of raw bytes.
void PrintTo(const answer_case& c, std::ostream* os) { *os << c.name; }

// Takes a plain function pointer, so the lambdas in the table cannot capture anything.
answer_fields with(void (*change)(answer_fields&)) {
  answer_fields f;
  change(f);
  return f;
}

// The inode separates two rows that both carry uid 0: with 4711 the owner is root, with 0 there is
// no owner.
const answer_case answer_cases[] = {
    {"IPv4 socket of the user", {}, 1000},
    {"socket of root", with([](answer_fields& f) { f.uid = 0; }), 0},
    {"IPv6 socket with mapped addresses",
     with([](answer_fields& f) { f.family = AF_INET6, f.uid = 65534; }), 65534},
    {"closed by its process", with([](answer_fields& f) { f.uid = 0, f.inode = 0; }),
     std::nullopt},
    {"listening socket on the sought port",
     with([](answer_fields& f) { f.remote = tcp_endpoint{}; }), std::nullopt},
    {"other local port", with([](answer_fields& f) { f.local.port = 40002; }), std::nullopt},
    {"other remote address", with([](answer_fields& f) { f.remote.address = other_address; }),
     std::nullopt},
    {"ends swapped", with([](answer_fields& f) { std::swap(f.local, f.remote); }),
     std::nullopt},
    {"IPv6 address not mapped",
     with([](answer_fields& f) { f.family = AF_INET6, f.local.address = 0; }), std::nullopt},
    {"error answer", with([](answer_fields& f) { f.type = NLMSG_ERROR; }), std::nullopt},
    {"answer cut short", with([](answer_fields& f) { f.cut = 1; }), std::nullopt},
    {"header alone", with([](answer_fields& f) { f.cut = sizeof(inet_diag_msg); }),
     std::nullopt},
};

class KernelAnswer : public testing::TestWithParam<answer_case> {};

TEST_P(KernelAnswer, GivesTheOwnerOfThatSocketOnly) {
  const answer_case& c = GetParam();
  const std::vector<unsigned char> bytes = answer_bytes(c.fields);
  EXPECT_EQ(socket_diag_answer_owner(bytes.data(), bytes.size(), sought_local, sought_remote),
            c.owner);
}

INSTANTIATE_TEST_SUITE_P(Table, KernelAnswer, testing::ValuesIn(answer_cases),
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
  // Blocks until a client has connected. The descriptor returned still belongs to this object, so
  // callers must not close it.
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
  // The kernel completes the connection in the listener's queue, so a single thread can connect
  // first and accept afterwards.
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
    // This call waits for the child's exit status, hence the separate thread: the main one must be
    // free to accept and to close.
    const int status = test::run_in_child(
        [&] {
          fd_guard client(test::connect_loopback(server.port()));
          if (client.fd < 0) return 2;
          // Holding the socket until the server closes keeps it owned while the lookup runs; an
          // earlier exit would leave it without an owner.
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
  // The accepted end stays open, so the kernel still knows the connection although no process
  // holds the client socket.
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
  // The mapped address lets an IPv6 socket reach the IPv4 listener, so the two ends of one
  // connection have different families.
  ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &target.sin6_addr), 1);
  ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
  const int accepted = server.accept();
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(peer_socket_owner(accepted), ::geteuid());
}

// The owner is asked of the kernel for the one socket: with the socket tables that list every
// socket of the computer hidden, it is found all the same. (A walk of those tables costs time
// with every socket on the computer, for every connection a stranger makes.)
TEST(PeerSocketOwner, IsFoundWithoutTheTablesOfEverySocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can hide the socket tables from a process";
  accepted_connection server;
  fd_guard client(test::connect_loopback(server.port()));
  ASSERT_GE(client.fd, 0);
  const int accepted = server.accept();
  ASSERT_GE(accepted, 0);
  const uid_t me = ::geteuid();
  const int status = test::run_in_child([&] {
    // The mounts are made private before /proc is covered; otherwise the new mount could spread to
    // the namespace the test itself runs in.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE,
                                               nullptr) != 0)
      return 2;
    // An empty file system in place of /proc: no table of sockets to read.
    if (::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) return 3;
    std::ifstream hidden("/proc/net/tcp");
    std::string line;
    if (std::getline(hidden, line)) return 4;  // the tables are really out of sight
    // The child inherited the accepted descriptor. Its distinct exit codes tell which step failed.
    return peer_socket_owner(accepted) == me ? 0 : 5;
  });
  EXPECT_EQ(status, 0);
}

TEST(LocalAddress, LoopbackAndInterfaceAddressesAreLocal) {
  EXPECT_TRUE(is_local_address(INADDR_LOOPBACK));
  EXPECT_TRUE(is_local_address(0x7f010203));  // 127.1.2.3
  EXPECT_FALSE(is_local_address(0xc0000201));  // 192.0.2.1, kept for documentation
  ifaddrs* interfaces = nullptr;
  ASSERT_EQ(::getifaddrs(&interfaces), 0);
  // An interface may have no address at all, so the pointer is tested before its family is read.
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
