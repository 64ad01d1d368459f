// The socket layer against real sockets: error codes of real failures, non-blocking mode,
// sends to a vanished peer, and name and service look-ups.
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "platform/winsock.h"

namespace zub {
namespace {

// EIO stands for the values without a code of their own, which come out as the bare WSABASEERR,
// while 0 has to stay 0 so that "no error" does not turn into a code. EWOULDBLOCK and EAGAIN are
// the same number on Linux, but both rows are kept because POSIX lets them differ.
TEST(winsock, errno_values_map_to_winsock_codes) {
  struct row {
    int err;
    int code;
  } rows[] = {
      {EWOULDBLOCK, WSAEWOULDBLOCK}, {EAGAIN, WSAEWOULDBLOCK},   {EINPROGRESS, WSAEINPROGRESS},
      {EISCONN, WSAEISCONN},         {ENOTCONN, WSAENOTCONN},    {EINTR, WSAEINTR},
      {ECONNREFUSED, WSAECONNREFUSED}, {EADDRINUSE, WSAEADDRINUSE}, {ECONNRESET, WSAECONNRESET},
      {ETIMEDOUT, WSAETIMEDOUT},     {EHOSTUNREACH, WSAEHOSTUNREACH}, {ENOTSOCK, WSAENOTSOCK},
      {EBADF, WSAEBADF},             {0, 0},                     {EIO, WSABASEERR},
  };
  for (const auto& r : rows) EXPECT_EQ(wsa_error_from_errno(r.err), r.code) << r.err;
}

// A code set by hand comes from no system call, so there is no system text to go with it and
// wsa_system_text returns false. The failing recv then has to replace the WSAEADDRINUSE set
// earlier, in the code as well as in the text.
TEST(winsock, explicit_code_has_no_system_text_until_a_real_failure) {
  WSASetLastError(WSAEADDRINUSE);
  auto state = wsa_last_error();
  EXPECT_EQ(state.code, WSAEADDRINUSE);
  std::string text;
  EXPECT_FALSE(wsa_system_text(state, text));

  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  char byte = 0;
  ASSERT_EQ(::recv(s, &byte, 1, 0), -1);  // not connected
  // The plain ::recv leaves its failure in errno alone, so the state is read before any other call
  // can change errno.
  state = wsa_last_error();
  EXPECT_EQ(state.code, WSAENOTCONN);
  ASSERT_TRUE(wsa_system_text(state, text));
  EXPECT_EQ(text, std::strerror(ENOTCONN));
  EXPECT_EQ(closesocket(s), 0);
}

TEST(winsock, refused_connect_gives_wsaeconnrefused) {
  // A bound socket that does not listen refuses connections, without racing for a free port.
  const int target = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed sin_port stays 0, which makes bind pick a free port. getsockname then writes that
  // port back into the same structure, and connect uses it.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(target, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(target, reinterpret_cast<sockaddr*>(&address), &length), 0);

  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  // The target is closed last: while it holds the port, no other process can take it and accept
  // the connection.
  closesocket(client);
  closesocket(target);
}

// A socket pair gives two connected ends without any port. Data written to pair[1] is read from
// pair[0], the end whose mode is switched.
TEST(winsock, fionbio_switches_non_blocking_mode) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  unsigned long on = 1;
  ASSERT_EQ(ioctlsocket(pair[0], FIONBIO, &on), 0);
  char byte = 0;
  // Nothing has been sent yet, so a socket still in blocking mode would hang here rather than fail
  // the check.
  EXPECT_EQ(::recv(pair[0], &byte, 1, 0), -1);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

  ASSERT_EQ(wsa_send(pair[1], "abc", 3, 0), 3);
  // FIONREAD counts the waiting bytes without taking them, so the same 3 bytes are still there for
  // the recv at the end.
  unsigned long available = 0;
  ASSERT_EQ(ioctlsocket(pair[0], FIONREAD, &available), 0);
  EXPECT_EQ(available, 3u);

  unsigned long off = 0;
  ASSERT_EQ(ioctlsocket(pair[0], FIONBIO, &off), 0);
  char buffer[3];
  EXPECT_EQ(::recv(pair[0], buffer, 3, 0), 3);  // blocking again, data is there
  closesocket(pair[0]);
  closesocket(pair[1]);
}

TEST(winsock, send_to_a_closed_peer_is_an_error_not_a_signal) {
  // This has to come before the send. The check below expects SIGPIPE to be ignored after it, and
  // with the default action a write to a closed peer would end the whole test program.
  WSAStartup();
  struct sigaction current {};
  // With a null new action, sigaction reads the current one and changes nothing.
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_IGN);

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  closesocket(pair[1]);
  EXPECT_EQ(wsa_send(pair[0], "x", 1, 0), -1);
  // The system reports a closed stream peer as EPIPE, which callers are to see as WSAECONNRESET.
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  closesocket(pair[0]);
}

TEST(winsock, name_and_service_lookups) {
  std::uint32_t address = 0;
  ASSERT_EQ(wsa_resolve_ipv4("localhost", &address), 0);
  // The address comes back in network byte order, ready for sin_addr, hence htonl on the expected
  // side.
  EXPECT_EQ(address, htonl(INADDR_LOOPBACK));

  // The top-level name "invalid" is reserved and never resolves. Which code comes back depends on
  // the machine's resolver, for instance WSATRY_AGAIN when no name server answers, so three are
  // accepted.
  EXPECT_EQ(wsa_resolve_ipv4("no-such-host.invalid", &address), SOCKET_ERROR);
  const int code = WSAGetLastError();
  EXPECT_TRUE(code == WSAHOST_NOT_FOUND || code == WSATRY_AGAIN || code == WSANO_DATA) << code;

  std::uint16_t port = 0;
  ASSERT_EQ(wsa_service_port("ftp", "tcp", &port), 0);
  // The port is in network byte order too: on a little-endian machine the raw value for 21 is
  // 0x1500, or 5376.
  EXPECT_EQ(ntohs(port), 21);
  EXPECT_EQ(wsa_service_port("no-such-service", "tcp", &port), SOCKET_ERROR);
}

// The resolver's codes are numbered apart from errno: HOST_NOT_FOUND is 1, as is EPERM. That is
// why they need their own mapping function.
TEST(winsock, resolver_codes) {
  struct row {
    int herr;
    int code;
  } rows[] = {{HOST_NOT_FOUND, WSAHOST_NOT_FOUND}, {TRY_AGAIN, WSATRY_AGAIN},
              {NO_RECOVERY, WSANO_RECOVERY},       {NO_DATA, WSANO_DATA}};
  for (const auto& r : rows) EXPECT_EQ(wsa_error_from_h_errno(r.herr), r.code);
}

// What the editor, the manager and zubsc accept for a session's ports is what every address
// reads, less port 0, which no session can listen on or connect to.
TEST(port_text, reads_as_every_address_does_and_only_ports_1_to_65535_are_usable) {
  // Empty text reads as port 0 and not as an error, so it has a port but is not usable. Values
  // past 65535 must be refused and not cut to 16 bits, where 65536 would become 0 and 70000 would
  // become 4464. The twenty-digit row does not even fit 64 bits.
  struct row {
    const char* text;
    int port;  // -1: no port
    bool usable;
  } rows[] = {
      {"80", 80, true},     {"ftp", 21, true},    {"65535", 65535, true}, {"1", 1, true},
      {"0", 0, false},      {"", 0, false},       {"65536", -1, false},   {"70000", -1, false},
      {"-5", -1, false},    {"abc", -1, false},   {" 80", -1, false},     {"80 ", -1, false},
      {"0x50", -1, false},  {"99999999999999999999", -1, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    const auto port = port_of_text(r.text);
    // The condition asks whether there is a port, not whether it is nonzero, so "0" gives 0 and a
    // refused text gives -1.
    EXPECT_EQ(port ? static_cast<int>(*port) : -1, r.port);
    EXPECT_EQ(usable_port_text(r.text), r.usable);
  }
  EXPECT_FALSE(usable_port_text(nullptr));
}

}  // namespace
}  // namespace zub
