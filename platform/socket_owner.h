// Who holds the other end of a TCP connection made on this computer. An address tells one
// computer from another, but every user of a computer shares its addresses; a listener that
// must admit one local program, and not any other local user's, asks for the owner of the
// connecting socket. The kernel names it: asked through its socket diagnostics (a netlink
// socket) for the one socket with a given pair of ends, it looks that socket up by those ends,
// as it does for every packet, and answers for that socket alone. The cost of a lookup so does
// not grow with the number of sockets on the computer, and a peer that connects again and again
// costs the agent one small exchange with the kernel each time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>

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
// `remote`; an IPv6 socket that carries the connection under mapped addresses is found too.
// Nothing when no process holds such a socket: there is none, or its process has closed it
// already (the kernel then names no inode for it), or the kernel could not be asked.
std::optional<uid_t> tcp_socket_owner(tcp_endpoint local, tcp_endpoint remote);

// The owner of the socket at the other end of the connected socket `fd`, when that end is on
// this computer and held by a process; nothing otherwise.
std::optional<uid_t> peer_socket_owner(int fd);

// The owner that the kernel's answer to the request for the socket (`local`, `remote`) gives:
// the socket's user when the answer describes that very socket and a process holds it;
// nothing for an error answer, an answer about another socket (a lookup by ends also finds a
// socket listening on the local end's port), a socket without an inode, or bytes too short.
std::optional<uid_t> socket_diag_answer_owner(const unsigned char* bytes, std::size_t length,
                                              tcp_endpoint local, tcp_endpoint remote);

}  // namespace zub
