// The two ends of a tunnelled connection: a plain end on an ordinary TCP connection and an SSL
// end on the connection between the agents, linked as partners. Each end writes its own output
// buffer to its socket; its partner fills that buffer with what it reads. What the ends share
// whatever the protocol lives here: socket options, the link to the connection record and
// its log events, the drain-and-close of the survivor when one end goes, and the process-wide
// lists in which ends of protocol sessions wait for a partner.
#pragma once

#include <string>

#include "iolib/iocsocket.h"
#include "iolib/relationship.h"
#include "iolib/rwbuf.h"
#include "tunnel/conid.h"
#include "tunnel/sockettype.h"
#include "tunnel/stream_ending.h"

namespace zub {

class connection_data;
class pipe_record;
class sslpairsocket;

class pairsocket : public iocsocket,
                   public conid,
                   public relationship<pairsocket, sslpairsocket>,
                   public relationship<pairsocket, pipe_record>,
                   public relationship<pairsocket, void>,
                   public virtual sockettype {
 public:
  // Wraps an accepted socket.
  pairsocket(const ehstub* creator, connection_data* session, int accepted, const conid& header);
  // Creates a new IPv4 stream socket.
  pairsocket(const ehstub* creator, connection_data* session, const conid& header);
  ~pairsocket() override;

  // 0: the subclass goes on with its own work; otherwise 1 = keep, -1 = remove.
  int handle_events(int readable, int writable, int exception) override;
  // 0: the subclass adds its own interests.
  int select_mask(int& read, int& write, int& except) override;
  // Marks the end for closing: its partner has gone. 1 when nothing is left to write.
  virtual int drain_and_close();
  // True while the end may write its output buffer to its socket as it stands outside its
  // own pass: its partner then hands it new bytes to write at once.
  virtual bool takes_write_through() { return false; }
  // True for an end that carries the end of one direction on its own (relay.h): it ends its
  // socket's output once its partner's peer has ended its stream, and reads on. An end that
  // carries only whole closes (the default) takes its partner's end of stream as the end of
  // the connection.
  virtual bool carries_half_close() { return false; }

  stream_ending& ending() { return ending_; }
  // Its peer's stream has ended cleanly: the partner learns of it (relay.h).
  void pass_on_end_of_stream();
  // Who the end's peer is, as a warning names it: "the client" or "the server".
  std::string peer_role() const;

  void link_partner(sslpairsocket* partner);
  sslpairsocket* partner_end() const;
  iochandle* partner_handle() override;
  pipe_record* record() const;

  connection_data* session() const { return session_; }
  rwbuf& output() { return output_; }
  int shutting_down() const { return shutdown_; }
  const std::string& peer_address_text() const { return peer_address_; }
  // While parked: the peer subject an SSL end must show to take this end (see park_pairsocket).
  const std::string& awaited_subject() const { return awaited_subject_; }
  void set_awaited_subject(const std::string& subject) { awaited_subject_ = subject; }

 protected:
  // Starts the non-blocking connect of an end that made its own socket; a target that did not
  // resolve ("invalid address\n") or a connect that fails at once ("unable to connect\n") is
  // reported and invalidates the end.
  void start_connect(const iocinetaddr& target);
  // The same toward the session's server and serverport.
  void start_connect_to_server();
  // For an end that has no peer (a listening socket): a text in place of the address, so that
  // nothing asks the socket for one.
  void set_peer_address_text(const std::string& text) { peer_address_ = text; }
  // Reads the peer's address once it can be read; true when the text was newly taken.
  bool take_peer_address();
  // Calls the session's log with a connect event for the linked record, if any.
  void log_connect();

 private:
  void set_socket_options();
  // True while the end, its partner gone, writes what it holds and then goes.
  bool drains_to_go();

  connection_data* session_;  // not owned
  int shutdown_ = 0;
  stream_ending ending_;
  rwbuf output_;
  std::string peer_address_;
  std::string awaited_subject_;
};

// The two process-wide lists of ends that wait for a partner with an equal header.
relationship<void, pairsocket>& unpaired_pairsockets();
relationship<void, sslpairsocket>& unpaired_sslpairsockets();
void park_pairsocket(pairsocket* end);
void park_sslpairsocket(sslpairsocket* end);
// The first waiting end whose header equals `header`, taken out of its list; null if none.
pairsocket* find_unpaired_pairsocket(const conid& header);
sslpairsocket* find_unpaired_sslpairsocket(const conid& header);
// Parking that also names who may take the end: a parked plain end goes only to an SSL end
// whose peer subject is the one it awaits, and a parked SSL end only to a caller that asks
// for its peer subject. An additional connection of a protocol session so pairs only with a
// connection from the same peer as the control connection it belongs to.
void park_pairsocket(pairsocket* end, const std::string& awaited_subject);
pairsocket* find_unpaired_pairsocket(const conid& header, const std::string& peer_subject);
sslpairsocket* find_unpaired_sslpairsocket(const conid& header, const std::string& peer_subject);

// Reports that a tunnel end's socket could not be created: a want of descriptors (or another
// resource) through the session, which reports once for many and pauses accepting; any other
// failure through the socket itself.
void report_unavailable_socket(iocsocket& socket, connection_data* session);
// True when the end belongs to a server-mode agent's connection (its client program is behind
// the SSL end): by the record when there is one, else by the session's mode.
bool serves_client_agent(const pipe_record* record, const connection_data* session);
// Sets the socket options every tunnel end needs; false after reporting a failure.
bool set_tunnel_socket_options(iocsocket& socket, const ehstub* reporter, int nodelay);
// False for a destination that did not resolve (the address leaves it all ones).
bool resolved_address(const iocinetaddr& target);
// The peer's "address:port" text, or empty when it cannot be read.
std::string peer_address_of(iocsocket& socket);

}  // namespace zub
