// What the protocol modules that open additional connections share (FTP data connections,
// Progress and Oracle redirects): the rendezvous listener, the waiting limit, and the pairing
// of ends that waited for each other in the unpaired lists.
//
// A rendezvous listener is a one-shot listening end that a module opens for one expected
// connection. The module provides:
//  - the address to listen on: the address of the control connection's own socket (the
//    address the client program reached, or the agent's address toward the real server),
//    never "any"; the system chooses the port (`port`);
//  - the address the one expected peer connects from: the peer of that control connection;
//  - `make_data_end`, the plain end for the accepted socket; `hand_over`, its own links
//    (a control end's data link, say); `expiry_text`, its message when nobody came.
// The listener then guarantees:
//  - a connection from any other address is closed at once and logged with a "WAR " line
//    naming that address, and the listener goes on waiting;
//  - when the expected peer is on this computer, its address is shared by every local user:
//    a connection is then admitted only from a socket held by the user that holds the control
//    connection's peer socket (`admit_user_of_peer`, which `open_rendezvous` calls); any
//    other, or one whose holder cannot be found, is closed with a "WAR " line in the same
//    way. The holder is asked of the kernel for that one socket (platform/socket_owner.h),
//    so a stranger who connects again and again costs little each time. For a peer on
//    another computer the address is all that is checked;
//  - only the first refusal is logged in full; the listener's end counts the others in one
//    more "WAR " line;
//  - the first connection from the expected address becomes the data end, which takes over
//    the listener's SSL partner, or its place in the unpaired plain-end list with the subject
//    it awaits; the bytes the partner already read into the listener's output buffer (they
//    are written first); the connection record (and a CONNECT line); a drain that was asked
//    for when the partner went, and how it went (a clean end stays clean); then the module's
//    links. The listener is removed after that accept, whether the data end could be built
//    or not;
//  - without that connection it is removed after `wait_limit` seconds, with the module's
//    message; its partner then closes with a reset, so that the other agent's end does not
//    take the missing connection for an empty one;
//  - it never reads or writes application bytes itself.
//
// Parked ends (plain ends in the unpaired plain-end list, SSL ends in the unpaired SSL-end
// list) pair only with an end of the same peer subject as their control connection's SSL end
// (see park_pairsocket); `join_waiting_ends` makes two such ends one connection.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "platform/socket_owner.h"
#include "tunnel/pairsocket.h"

namespace zub {

class connection_data;
class selector;
class sslpairsocket;

// How long a rendezvous listener, a parked end or an SSL end still reading its connection
// header waits: the session's accept_timeout, or 120 seconds when that sets no limit. Nothing
// of a protocol session waits without bound.
inline constexpr long default_wait_seconds = 120;
long wait_limit(const connection_data* session);
// True once the end is older than the waiting limit of its session.
bool waited_too_long(const iochandle& end, const connection_data* session);

// The selector the handle is registered with, or null.
selector* selector_of(const iochandle& handle);
// Registers `fresh` with the selector `beside` is registered with; false (and `fresh` is left
// to the caller) when there is none.
bool register_beside(const iochandle& beside, iochandle* fresh);

// Makes a waiting plain end and an SSL end one connection: partners, with one connection
// record (the plain end's when it has one, the SSL end's otherwise; the other is dropped
// without a DISCONNECT line, since its connection goes on) and a CONNECT line for it. Both
// ends are touched: each now has work that no event of its own announces.
void join_waiting_ends(pairsocket& plain, sslpairsocket& ssl);

// Makes the connection record of an additional connection, linked to whichever of its two
// ends exist (the other may come later), and writes its CONNECT line.
void record_connection(connection_data* session, int direction, pairsocket* plain,
                       sslpairsocket* ssl);

// The peer subject of the SSL end of a control connection: what its additional connections
// must show to pair with the ends parked for them.
std::string control_subject(const pairsocket& control);

class rendezvous;

// A new rendezvous listener of the module's class, registered beside its control end; null
// after a report when it could not be allocated (`failure`) or does not listen (its own
// "unable to bind\n"): a command or reply may only name a listener that listens.
template <class Listener, class... Args>
Listener* open_rendezvous(const iochandle& control, const char* failure, Args&&... args);

class rendezvous : public pairsocket {
 public:
  // Addresses in host byte order. A listener that cannot listen reports "unable to bind\n"
  // and is invalid.
  rendezvous(const ehstub* creator, connection_data* session, const conid& header,
             uint32_t listen_address, uint32_t expected_peer);
  ~rendezvous() override;

  int handle_events(int readable, int writable, int exception) override;
  int select_mask(int& read, int& write, int& except) override;

  // The listening port (host byte order), 0 when the socket is not listening.
  uint16_t port();

  // Learns the user whose sockets may connect from the control connection's socket
  // `control_fd`: the holder of its peer's socket, when the expected peer is on this computer.
  // Until this is called, or when that holder cannot be found, no local connection is
  // admitted.
  void admit_user_of_peer(int control_fd);

 protected:
  // The plain end for an accepted socket, which it owns from then on; null when it could not
  // be allocated (the listener then closes the socket).
  virtual pairsocket* make_data_end(int accepted) = 0;
  // Moves the module's own links from the listener to the data end.
  virtual void hand_over(pairsocket& data_end) { (void)data_end; }
  // Reported when nobody connected in time ("client accept timeout\n", ...).
  virtual const char* expiry_text() const = 0;

 private:
  // -1: the listener is done; 1: it goes on waiting.
  int accept_one();
  bool from_expected_peer(int accepted);
  // Logs a refused connection from `peer` that broke `rule`.
  void refused(const tcp_endpoint& peer, const std::string& rule);
  void pass_on_to(pairsocket& data_end);

  uint32_t expected_peer_;  // host byte order
  bool peer_on_this_computer_;
  std::optional<uid_t> expected_user_;
  bool refusal_logged_ = false;
  unsigned long refusals_unlogged_ = 0;
};

template <class Listener, class... Args>
Listener* open_rendezvous(const iochandle& control, const char* failure, Args&&... args) {
  auto* listener = new (std::nothrow) Listener(std::forward<Args>(args)...);
  if (!listener) {
    ehreport(&control, "%s", failure);
    return nullptr;
  }
  if (!listener->is_valid() || listener->port() == 0 || !register_beside(control, listener)) {
    delete listener;
    return nullptr;
  }
  listener->admit_user_of_peer(control.get_fd());
  return listener;
}

}  // namespace zub
