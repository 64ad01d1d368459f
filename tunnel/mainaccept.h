// The session's listening socket. It accepts every incoming TCP connection and builds,
// according to the agent's mode and the session's protocol module, the ends that carry it:
// a plain pair, or the first object of a protocol module. It registers what it built with
// its own selector, makes the connection record and fires the first connect event.
#pragma once

#include <sys/socket.h>

#include <string>

#include "iolib/iocsocket.h"
#include "tunnel/accept_pause.h"
#include "tunnel/sslpairsocket.h"

namespace zub {

class connection_data;
class iochandle;
class mainaccept;
class pairsocket;
class selector;
class sslpairsocket;

// Builds the first object(s) of a protocol module on an accepted socket. The factory owns
// the socket from the call on: it closes it when it builds nothing.
using protocol_factory = void (*)(mainaccept& listener, int accepted);

// Builds the plain end toward the real server of a server-mode pair once its SSL end's peer
// has been admitted (null when out of memory).
using server_end_maker = plain_end_maker;

// Makes a protocol module known to every listener of the process by its session name
// ("ftp", ...) for one mode (1 = server mode, 0 = client mode). Names are compared exactly.
void register_protocol_factory(const char* name, int server_mode, protocol_factory factory);

class mainaccept : public iocsocket {
 public:
  // As long as the system allows: with a short queue a burst of connections does not get
  // refused but stalls (the system drops the handshakes it has no room for, and clients
  // whose handshake it answered with a cookie wait until the cookie expires).
  static constexpr int backlog = SOMAXCONN;

  mainaccept(const ehstub* creator, connection_data* session);
  ~mainaccept() override;

  int handle_events(int readable, int writable, int exception) override;
  int select_mask(int& read, int& write, int& except) override;

  // The pair factories, called by handle_events with the accepted socket.
  void make_server_pair(int accepted);
  // The server-mode pair with a plain end of the protocol's own: the SSL end runs the server
  // handshake on the accepted socket and, once its peer has passed the checks, the end that
  // `make_plain` builds connects to the real server. For the protocol modules whose work is
  // all on that plain end.
  void make_server_pair(int accepted, server_end_maker make_plain);
  void make_client_pair(int accepted);
  void make_server_protocol_pair(int accepted);
  void make_client_protocol_pair(int accepted);

  // For the pair factories and the protocol modules' factories: links the two ends as
  // partners, registers the plain then the SSL end with this listener's selector, makes their
  // connection record and fires the connect event.
  void pair_and_register(pairsocket* plain, sslpairsocket* ssl);
  // An SSL end that waits alone for its partner: marked as past the proxy stage, registered,
  // given a record of its own and logged.
  void register_single(sslpairsocket* ssl);
  // False (after reporting and resetting the connection) when the end meant to take over the
  // accepted socket could not be allocated.
  bool took_socket(iochandle* end, int accepted);
  // Pairs and registers two ends when both were built and are valid; otherwise reports
  // `failure` and destroys whatever was built.
  void pair_if_valid(pairsocket* plain, sslpairsocket* ssl, const char* failure);

  connection_data* session() const { return session_; }
  selector* owner_selector() const;
  // The address the listener is bound to, as "address:port" (port 0 is resolved).
  std::string local_address_text();

 private:
  // Builds the ends of an accepted connection with the factory of the agent's mode (a protocol
  // module's when `protocol`), naming the connection meanwhile.
  void build_ends(int accepted, bool protocol);
  bool prepare_listening();
  // Makes the connection record of the end(s), linked to the SSL end first, and logs it.
  void record_and_log(pairsocket* plain, sslpairsocket* ssl);
  int record_direction() const;

  connection_data* session_;  // not owned
  // Out of descriptors, the listener stops asking to read for a while.
  accept_pause pause_{*this};
};

}  // namespace zub
