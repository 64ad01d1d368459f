#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace zub {

namespace {

bool endpoint_of(const sockaddr_in& address, tcp_endpoint& endpoint) {
  if (address.sin_family != AF_INET) return false;
  endpoint.address = ntohl(address.sin_addr.s_addr);
  endpoint.port = ntohs(address.sin_port);
  return true;
}

// The IPv4 address an answer's address field holds: the first word for an IPv4 socket, the
// last for an IPv6 socket whose address is an IPv4 address mapped into IPv6.
bool answer_address(uint8_t family, const __be32 (&words)[4], uint32_t& address) {
  if (family == AF_INET) {
    address = ntohl(words[0]);
    return true;
  }
  if (family != AF_INET6 || words[0] != 0 || words[1] != 0 || words[2] != htonl(0xffff))
    return false;
  address = ntohl(words[3]);
  return true;
}

bool same_endpoint(uint8_t family, const __be32 (&words)[4], __be16 port,
                   const tcp_endpoint& expected) {
  uint32_t address = 0;
  return answer_address(family, words, address) && address == expected.address &&
         ntohs(port) == expected.port;
}

// The request for the one TCP socket whose own end is `local` and whose peer is `remote`.
struct owner_request {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

owner_request request_for(tcp_endpoint local, tcp_endpoint remote) {
  owner_request request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // Without NLM_F_DUMP the kernel looks the socket up by its ends instead of walking them all.
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.body.sdiag_family = AF_INET;  // finds an IPv6 socket that carries IPv4 as well
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0u;
  request.body.id.idiag_sport = htons(local.port);
  request.body.id.idiag_dport = htons(remote.port);
  request.body.id.idiag_src[0] = htonl(local.address);
  request.body.id.idiag_dst[0] = htonl(remote.address);
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return request;
}

}  // namespace

std::optional<uid_t> socket_diag_answer_owner(const unsigned char* bytes, std::size_t length,
                                              tcp_endpoint local, tcp_endpoint remote) {
  if (length < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
  nlmsghdr header;
  std::memcpy(&header, bytes, sizeof header);
  if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || header.nlmsg_len > length ||
      header.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
    return std::nullopt;
  inet_diag_msg answer;
  std::memcpy(&answer, bytes + NLMSG_HDRLEN, sizeof answer);
  if (!same_endpoint(answer.idiag_family, answer.id.idiag_src, answer.id.idiag_sport, local) ||
      !same_endpoint(answer.idiag_family, answer.id.idiag_dst, answer.id.idiag_dport, remote))
    return std::nullopt;
  // Without an inode no process holds the socket any more, and the owner shown is no one's.
  if (answer.idiag_inode == 0) return std::nullopt;
  return static_cast<uid_t>(answer.idiag_uid);
}

bool tcp_connection_ends(int fd, tcp_endpoint& own, tcp_endpoint& peer) {
  sockaddr_in own_address{}, peer_address{};
  socklen_t own_length = sizeof own_address, peer_length = sizeof peer_address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own_address), &own_length) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer_address), &peer_length) != 0)
    return false;
  return endpoint_of(own_address, own) && endpoint_of(peer_address, peer);
}

bool is_local_address(uint32_t address) {
  if ((address >> 24) == 127) return true;
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) return false;
  bool found = false;
  for (const ifaddrs* i = interfaces; i && !found; i = i->ifa_next)
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
      found = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr) ==
              address;
  ::freeifaddrs(interfaces);
  return found;
}

std::optional<uid_t> tcp_socket_owner(tcp_endpoint local, tcp_endpoint remote) {
  const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (diag < 0) return std::nullopt;
  const owner_request request = request_for(local, remote);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<uid_t> owner;
  if (::sendto(diag, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) == static_cast<ssize_t>(sizeof request)) {
    // The kernel answers within the send, so the answer is waiting: the loop never blocks here.
    alignas(nlmsghdr) unsigned char answer[1024];
    const ssize_t got = ::recv(diag, answer, sizeof answer, MSG_DONTWAIT);
    if (got > 0)
      owner = socket_diag_answer_owner(answer, static_cast<std::size_t>(got), local, remote);
  }
  ::close(diag);
  return owner;
}

std::optional<uid_t> peer_socket_owner(int fd) {
  tcp_endpoint own, peer;
  if (!tcp_connection_ends(fd, own, peer) || !is_local_address(peer.address))
    return std::nullopt;
  return tcp_socket_owner(peer, own);
}

}  // namespace zub
