// Who holds the other end of a TCP connection made on this computer. An address tells one
// computer from another, but every user of a computer shares its addresses; a listener that
// must admit one local program, and not any other local user's, asks for the owner of the
// connecting socket. The kernel's socket tables (/proc/net/tcp and /proc/net/tcp6) name it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace zub {

// One end of a TCP connection over IPv4: address and port in host byte order.
struct tcp_endpoint {
  uint32_t address = 0;
  uint16_t port = 0;
};

// The ends of the connected socket `fd`: its own and its peer's. False when either cannot be
// read or the socket is not IPv4.
bool tcp_connection_ends(int fd, tcp_endpoint& own, tcp_endpoint& peer);

// True for an address of this computer: loopback, or the address of one of its interfaces.
bool is_local_address(uint32_t address);

// The user that owns the socket of this computer whose own end is `local` and whose peer is
// `remote`. Both tables are read, since an IPv6 socket carries an IPv4 connection under a
// mapped address. Nothing when no process holds such a socket: there is none, or its process
// has closed it already (the tables then show no inode, and root as its owner).
std::optional<uid_t> tcp_socket_owner(tcp_endpoint local, tcp_endpoint remote);

// The owner of the socket at the other end of the connected socket `fd`, when that end is on
// this computer and held by a process; nothing otherwise.
std::optional<uid_t> peer_socket_owner(int fd);

// The owner that one line of either table gives for the socket (`local`, `remote`); nothing
// when the line is about another socket, shows no holder, or cannot be read.
std::optional<uid_t> socket_table_owner(std::string_view line, tcp_endpoint local,
                                        tcp_endpoint remote);

}  // namespace zub
