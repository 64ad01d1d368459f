/*
 * Runs a socket through its life: creating or wrapping a descriptor, connecting, listening,
 * accepting, moving data and closing. The four data calls share transfer, which checks the state,
 * clears old errors and sorts the outcome. A connect that cannot finish at once leaves its target
 * in pending_connect; select_mask then waits for the socket to turn writable or fail, and
 * handle_events lets finish_connect settle it. Accepting hands out a bare descriptor, while the
 * peer's address travels to the wrapping iocsocket through the per-thread last_accepted, so the
 * wrapping must happen on the same thread and before the next accept.
 */
#include "iolib/iocsocket.h"

#include "platform/winsock.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zub {

namespace {

// The descriptor that the last accept() on this thread handed out, and the peer that accept()
// named for it. The socket that wraps that descriptor takes the address from here; the next
// accept replaces it.
struct accepted_peer {
  int fd = -1;
  sockaddr_in address{};
};
thread_local accepted_peer last_accepted;

}  // namespace

iocsocket::iocsocket(const ehstub* creator, int descriptor)
    : ehstub(creator), iochandle(creator, descriptor) {
  if (descriptor < 0 || last_accepted.fd != descriptor) return;
  accepted_peer_known_ = true;
  accepted_peer_ = last_accepted.address;
  // The record is taken once; a later socket that gets the same descriptor number must not inherit
  // this peer.
  last_accepted.fd = -1;
}

iocsocket::iocsocket(const ehstub* creator, int family, int type, int protocol)
    : ehstub(creator), iochandle(creator, -1) {
  fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) creation_error_ = errno;
}

// Closes with closesocket and leaves fd at -1, so the base destructor finds nothing left to close.
iocsocket::~iocsocket() { iocsocket::close(); }

int iocsocket::close() {
  if (fd >= 0) closesocket(fd);
  fd = -1;
  pending_connect.reset();
  return 0;
}

int iocsocket::read_into(rwbuf& buffer, int max) {
  return read_into_with(buffer, max, [this](char* p, int n) { return iocsocket::read(p, n); });
}

int iocsocket::write_from(rwbuf& buffer) {
  return write_from_with(buffer,
                         [this](const char* p, int n) { return iocsocket::write(p, n); });
}

int iocsocket::read(char* buffer, int n) { return recv(buffer, n); }

int iocsocket::write(const char* data, int n) { return send(data, n); }

template <class Call>
int iocsocket::transfer(const char* closed_text, const char* connecting_text, bool reading,
                        Call call) {
  if (fd < 0) {
    ehreport(this, closed_text);
    return -1;
  }
  if (connecting()) {
    ehreport(this, connecting_text);
    return 0;
  }
  stamp_activity();
  // A recv that meets the end of the stream sets no error, so a leftover would-block code would
  // make it look like no data yet.
  errno = 0;
  WSASetLastError(0);
  const ssize_t n = call();
  if (n > 0) {
    if (reading)
      count_read(static_cast<int>(n));
    else
      count_written(static_cast<int>(n));
    return static_cast<int>(n);
  }
  // A peer that closed gives 0 with no socket error: end of stream.
  if (would_block(n == 0 ? 0 : -1)) return 0;
  // Only a read ends the input: 0 bytes is a clean end, -1 a cut with its errno. A failed send
  // leaves input_end as it was.
  if (reading) note_input_end(n == 0 ? stream_end::clean : stream_end::cut, n == 0 ? 0 : errno);
  return -1;
}

int iocsocket::recv(char* buffer, int n) {
  return transfer("tried read on closed socket\n", "tried read on connecting socket\n", true,
                  [&] { return ::recv(fd, buffer, n, 0); });
}

int iocsocket::send(const char* data, int n) {
  return transfer("tried write on closed socket\n", "tried write on connecting socket\n", false,
                  [&] { return wsa_send(fd, data, n, 0); });
}

int iocsocket::recvfrom(char* buffer, int n, int flags, iocinetaddr** sender) {
  if (sender) *sender = nullptr;
  // Zeroed, so that if the system names no sender, as on a connected TCP socket, the family stays
  // 0 and the iocinetaddr made below is invalid.
  sockaddr_in from{};
  socklen_t from_length = sizeof from;
  const int got = transfer("tried recvfrom on closed socket\n",
                           "tried recvfrom on connecting socket\n", true, [&] {
                             return ::recvfrom(fd, buffer, n, flags,
                                               reinterpret_cast<sockaddr*>(&from),
                                               &from_length);
                           });
  // Made only when bytes arrived; otherwise the caller's pointer stays null. Nothing here keeps
  // the object, so the caller must delete it.
  if (got > 0 && sender) *sender = new iocinetaddr(this, reinterpret_cast<sockaddr*>(&from));
  return got;
}

int iocsocket::sendto(const char* data, int n, int flags, const iocaddr& to) {
  return transfer("tried sendto on closed socket\n", "tried sendto on connecting socket\n",
                  false, [&] {
                    return wsa_sendto(fd, data, n, flags, to.sockaddr_ptr(), to.length());
                  });
}

int iocsocket::handle_events(int, int writable, int exception) {
  // 0 lets the derived class handle the events; while a connect is open they belong to it, and the
  // answer is 1 or -1.
  if (!connecting()) return 0;
  if (exception) {
    // A failed connect shows as an exception; its reason is the socket's pending error.
    if (finish_connect() < 0) return -1;
    // An exception with neither an error nor a peer would otherwise leave the connect pending, so
    // it is failed as ENOTCONN.
    return connecting() ? fail_connect(ENOTCONN) : 1;
  }
  if (writable && finish_connect() < 0) return -1;
  return 1;
}

int iocsocket::select_mask(int& read, int& write, int& except) {
  if (!connecting()) return 0;
  read = 0;
  write = 1;
  except = 1;
  return 1;
}

int iocsocket::busy() { return connecting() ? 1 : 0; }

int iocsocket::connect(const iocaddr& target) {
  if (fd < 0) {
    ehreport(this, "tried connect on closed socket\n");
    return -1;
  }
  stamp_activity();
  if (connecting()) {
    ehreport(this, "tried connect on connecting socket\n");
    return 0;
  }
  // An answer of 0 covers both a finished connect and one under way; busy tells them apart.
  if (::connect(fd, target.sockaddr_ptr(), target.length()) == 0) return 0;
  const int error = errno;
  const int code = WSAGetLastError();
  if (code == WSAEINPROGRESS || code == WSAEWOULDBLOCK) {
    // A copy of the target, as the caller's object may be gone by the time the outcome is logged.
    pending_connect = std::make_unique<iocinetaddr>(this, target.sockaddr_ptr());
    return 0;
  }
  const std::string context = "unable to connect to " + target.text();
  errno = error;
  ehreport_wsa(this, context.c_str());
  return -1;
}

// Called when the connecting socket turned writable or showed an exception: the connect's
// outcome is the socket's pending error. Nothing waits here, so no other connection of the
// loop is held up.
int iocsocket::finish_connect() {
  if (fd < 0 || !connecting()) {
    ehreport(this, "tried reconnect on closed or unconnected socket\n");
    return -1;
  }
  stamp_activity();
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error == 0) {
    sockaddr_in peer{};
    socklen_t peer_length = sizeof peer;
    // No pending error does not yet mean connected; a socket with a peer is. When getpeername
    // fails with ENOTCONN, the check below returns 0 and keeps pending_connect, so callers tell
    // success from waiting by connecting().
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0) {
      pending_connect.reset();
      return 0;
    }
    error = errno;
  }
  if (error == EINPROGRESS || error == EALREADY || error == ENOTCONN) return 0;
  return fail_connect(error);
}

// One line says where the connect went and why it failed (refused, unreachable, timed out):
// the reader of the log learns which server could not be reached.
int iocsocket::fail_connect(int error) {
  const std::string context =
      "unable to connect to " + (pending_connect ? pending_connect->text() : std::string("?"));
  // The text above reads pending_connect, so it is dropped only now; errno is set after that,
  // since freeing memory may change it.
  pending_connect.reset();
  errno = error;
  ehreport_wsa(this, context.c_str());
  return -1;
}

int iocsocket::bind(const iocaddr& address) {
  if (fd < 0) {
    ehreport(this, "tried bind on closed socket\n");
    return -1;
  }
  stamp_activity();
  const int rc = ::bind(fd, address.sockaddr_ptr(), address.length());
  if (rc != 0) {
    // The address tells the reader which listener failed (the port in use, say).
    const int error = errno;
    const std::string context = "unable to bind " + address.text();
    errno = error;
    ehreport_wsa(this, context.c_str());
  }
  return rc;
}

int iocsocket::listen(int backlog) {
  if (fd < 0) {
    ehreport(this, "tried listen on closed socket\n");
    return -1;
  }
  stamp_activity();
  if (::listen(fd, backlog) != 0) {
    ehreport_wsa(this, "listen failed");
    return -1;
  }
  return 0;
}

int iocsocket::accept() {
  const int accepted = accept_unreported();
  if (accepted < 0 && fd >= 0) ehreport_wsa(this, "accept failed");
  return accepted;
}

int iocsocket::accept_unreported() {
  if (fd < 0) {
    ehreport(this, "tried accept on closed socket\n");
    return -1;
  }
  stamp_activity();
  // Accepted sockets take this socket's blocking mode, as the engine expects; Linux would
  // otherwise hand out blocking sockets from a non-blocking listener.
  const int listener_flags = ::fcntl(fd, F_GETFL);
  const int nonblocking = listener_flags >= 0 && (listener_flags & O_NONBLOCK) ? SOCK_NONBLOCK : 0;
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  const int accepted =
      ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | nonblocking);
  // Written after a failure too: fd is then -1, and the record of an earlier accept can no longer
  // be matched.
  last_accepted.fd = accepted;
  last_accepted.address = peer;
  return accepted;
}

int iocsocket::pending_error() {
  int error = 0;
  socklen_t length = sizeof error;
  // Reading SO_ERROR clears it: a second call gives 0, and finish_connect would no longer see the
  // error. A closed socket or a failed query also gives 0.
  if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return 0;
  return error;
}

// Ends the sending half only; input can still be read until the peer ends its side. A repeated
// call answers 1 without another shutdown.
int iocsocket::end_output() {
  if (fd < 0) return -1;
  if (output_ended_) return 1;
  if (::shutdown(fd, SHUT_WR) != 0) return -1;
  output_ended_ = true;
  return 1;
}

int iocsocket::sockopt(int level, int option, int value, const char* get_text,
                       const char* set_text) {
  if (fd < 0) {
    ehreport(this, "tried getopt/setopt on closed socket\n");
    return -1;
  }
  // -1 asks for the current value, so it cannot be set as one: so_keepalive(1) switches the option
  // on and returns 0, so_keepalive(-1) returns its state.
  if (value == -1) {
    int current = 0;
    socklen_t length = sizeof current;
    if (::getsockopt(fd, level, option, &current, &length) != 0) {
      ehreport_wsa(this, get_text);
      return -1;
    }
    return current;
  }
  if (::setsockopt(fd, level, option, &value, sizeof value) != 0) {
    ehreport_wsa(this, set_text);
    return -1;
  }
  return 0;
}

iocinetaddr* iocsocket::address_of(bool peer) {
  if (fd < 0) {
    ehreport(this, peer ? "tried getpeername on closed socket\n"
                        : "tried getsockname on closed socket\n");
    return nullptr;
  }
  // The address that accept gave is used without asking the system, so it is still available after
  // the peer has gone.
  if (peer && accepted_peer_known_)
    return new iocinetaddr(this, reinterpret_cast<const sockaddr*>(&accepted_peer_));
  sockaddr_in address{};
  socklen_t length = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  const int rc = peer ? ::getpeername(fd, raw, &length) : ::getsockname(fd, raw, &length);
  if (rc != 0) {
    // A peer that has gone is news for whoever reads or writes, not an error of this call.
    if (!(peer && errno == ENOTCONN))
      ehreport_wsa(this, peer ? "getpeername failed" : "getsockname failed");
    return nullptr;
  }
  return new iocinetaddr(this, raw);
}

iocinetaddr* iocsocket::local_address() { return address_of(false); }

iocinetaddr* iocsocket::peer_address() { return address_of(true); }

// The # operator takes the argument as written, so a failing so_keepalive logs "SO_KEEPALIVE" and
// not the number that macro stands for.
#define ZUB_SOCKET_OPTION(wrapper, level, option)                                      \
  int iocsocket::wrapper(int value) {                                                  \
    return sockopt(level, option, value, "unable to get socket option " #option,      \
                   "unable to set socket option " #option);                           \
  }

ZUB_SOCKET_OPTION(so_debug, SOL_SOCKET, SO_DEBUG)
ZUB_SOCKET_OPTION(so_reuseaddr, SOL_SOCKET, SO_REUSEADDR)
ZUB_SOCKET_OPTION(so_keepalive, SOL_SOCKET, SO_KEEPALIVE)
ZUB_SOCKET_OPTION(so_dontroute, SOL_SOCKET, SO_DONTROUTE)
ZUB_SOCKET_OPTION(so_broadcast, SOL_SOCKET, SO_BROADCAST)
ZUB_SOCKET_OPTION(so_oobinline, SOL_SOCKET, SO_OOBINLINE)
ZUB_SOCKET_OPTION(so_sndbuf, SOL_SOCKET, SO_SNDBUF)
ZUB_SOCKET_OPTION(so_rcvbuf, SOL_SOCKET, SO_RCVBUF)
ZUB_SOCKET_OPTION(so_sndlowat, SOL_SOCKET, SO_SNDLOWAT)
ZUB_SOCKET_OPTION(so_rcvlowat, SOL_SOCKET, SO_RCVLOWAT)
ZUB_SOCKET_OPTION(tcp_nodelay, IPPROTO_TCP, TCP_NODELAY)

#undef ZUB_SOCKET_OPTION

namespace {

int linger_zero(int descriptor) {
  // Linger on with a time of 0: closing then drops unsent data and resets the connection instead
  // of ending it in order.
  const linger abortive{1, 0};
  return ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

}  // namespace

int iocsocket::reset_on_close() {
  if (fd < 0) return -1;
  // This only prepares the reset, which goes out when the descriptor is closed; resetting_ stays
  // set even if the option cannot be.
  resetting_ = true;
  if (linger_zero(fd) != 0) {
    ehreport_wsa(this, "unable to set socket option SO_LINGER");
    return -1;
  }
  return 0;
}

int iocsocket::close_socket(int descriptor) { return closesocket(descriptor); }

void iocsocket::reset_socket(int descriptor) {
  if (descriptor < 0) return;
  linger_zero(descriptor);
  closesocket(descriptor);
}

iocinetaddr* iocsocket::accepted_peer(const ehstub* creator, int descriptor) {
  // Leaves the record in place, so the socket that wraps the descriptor can still take it; after
  // that the answer is null.
  if (descriptor < 0 || last_accepted.fd != descriptor) return nullptr;
  return new iocinetaddr(creator, reinterpret_cast<const sockaddr*>(&last_accepted.address));
}

// Picks out the process and system limits on descriptors, buffers and memory. A connection that
// accept refuses with EMFILE stays queued, so the listener keeps showing readable until a
// descriptor is freed.
bool iocsocket::resource_shortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace zub
