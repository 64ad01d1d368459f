#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <string>

namespace zub {

namespace {

// The columns of a table line that the lookup reads (after the slot number "N:").
enum column { local_column = 1, remote_column = 2, uid_column = 7, inode_column = 9 };

// The whitespace-separated fields of a line, up to the inode column.
bool split_fields(std::string_view line, std::array<std::string_view, inode_column + 1>& fields) {
  std::size_t at = 0;
  for (auto& field : fields) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) return false;
    const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
    field = line.substr(at, end - at);
    at = end;
  }
  return true;
}

template <class Number>
bool parse_number(std::string_view text, int base, Number& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

// One 32-bit word of an address as the table prints it: the word as the kernel keeps it in
// network byte order, printed as a number of this computer's byte order.
bool parse_word(std::string_view hex, uint32_t& host_order) {
  uint32_t raw = 0;
  if (hex.size() != 8 || !parse_number(hex, 16, raw)) return false;
  host_order = ntohl(raw);
  return true;
}

// "AAAAAAAA:PPPP" (IPv4) or 32 hexadecimal digits and a port (IPv6, where only an IPv4
// address mapped into IPv6 can be the end sought).
bool parse_endpoint(std::string_view text, tcp_endpoint& endpoint) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon + 5 != text.size()) return false;
  if (!parse_number(text.substr(colon + 1), 16, endpoint.port)) return false;
  const std::string_view address = text.substr(0, colon);
  if (address.size() == 8) return parse_word(address, endpoint.address);
  if (address.size() != 32) return false;
  std::array<uint32_t, 4> words{};
  for (std::size_t i = 0; i < words.size(); ++i)
    if (!parse_word(address.substr(i * 8, 8), words[i])) return false;
  if (words[0] != 0 || words[1] != 0 || words[2] != 0xffff) return false;
  endpoint.address = words[3];
  return true;
}

bool same_endpoint(const tcp_endpoint& a, const tcp_endpoint& b) {
  return a.address == b.address && a.port == b.port;
}

std::optional<uid_t> owner_in_table(const char* path, tcp_endpoint local, tcp_endpoint remote) {
  std::ifstream table(path);
  std::string line;
  std::getline(table, line);  // the column titles
  while (std::getline(table, line))
    if (auto owner = socket_table_owner(line, local, remote)) return owner;
  return std::nullopt;
}

bool endpoint_of(const sockaddr_in& address, tcp_endpoint& endpoint) {
  if (address.sin_family != AF_INET) return false;
  endpoint.address = ntohl(address.sin_addr.s_addr);
  endpoint.port = ntohs(address.sin_port);
  return true;
}

}  // namespace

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

std::optional<uid_t> socket_table_owner(std::string_view line, tcp_endpoint local,
                                        tcp_endpoint remote) {
  std::array<std::string_view, inode_column + 1> fields;
  tcp_endpoint line_local, line_remote;
  if (!split_fields(line, fields) || !parse_endpoint(fields[local_column], line_local) ||
      !parse_endpoint(fields[remote_column], line_remote) ||
      !same_endpoint(line_local, local) || !same_endpoint(line_remote, remote))
    return std::nullopt;
  uid_t owner = 0;
  unsigned long inode = 0;
  // Without an inode no process holds the socket any more, and the owner shown is no one's.
  if (!parse_number(fields[uid_column], 10, owner) ||
      !parse_number(fields[inode_column], 10, inode) || inode == 0)
    return std::nullopt;
  return owner;
}

std::optional<uid_t> tcp_socket_owner(tcp_endpoint local, tcp_endpoint remote) {
  if (auto owner = owner_in_table("/proc/net/tcp", local, remote)) return owner;
  return owner_in_table("/proc/net/tcp6", local, remote);
}

std::optional<uid_t> peer_socket_owner(int fd) {
  tcp_endpoint own, peer;
  if (!tcp_connection_ends(fd, own, peer) || !is_local_address(peer.address))
    return std::nullopt;
  return tcp_socket_owner(peer, own);
}

}  // namespace zub
