// The SSL end of a tunnelled connection. Besides what it shares with the plain end, it runs
// the checks once its handshake has ended (partner list, and in server mode the peer's
// address), closes when the handshake and the checks have not ended within the session's
// deadline (a connect that was never answered by then is said as such, with its address),
// and, in server mode, closes after the session's inactivity timeout. Those two closes are
// the agent's own cut: both plain sides learn of it as a reset.
//
// A server-mode agent reaches the real server only for a peer it has admitted: the SSL end
// of such a connection waits alone until its checks have passed and then makes its plain
// end (with the maker it was given, or, for a protocol end that first reads more from the
// peer, by handing the plain end it made to take_plain_end).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "iolib/iocsslsocket.h"
#include "iolib/relationship.h"
#include "iolib/rwbuf.h"
#include "tunnel/conid.h"
#include "tunnel/sockettype.h"
#include "tunnel/stream_ending.h"

namespace zub {

class connection_data;
class pairsocket;
class pipe_record;

class sslpairsocket;

// Makes the plain end of an admitted SSL end (a connection to the real server); null when it
// cannot be had.
using plain_end_maker = pairsocket* (*)(sslpairsocket& admitted);

class sslpairsocket : public iocsslsocket,
                      public conid,
                      public relationship<sslpairsocket, pairsocket>,
                      public relationship<sslpairsocket, pipe_record>,
                      public relationship<sslpairsocket, void>,
                      public virtual sockettype {
 public:
  // Wraps an accepted socket.
  sslpairsocket(const ehstub* creator, connection_data* session, int accepted,
                const conid& header);
  // Creates a new IPv4 stream socket.
  sslpairsocket(const ehstub* creator, connection_data* session, const conid& header);
  ~sslpairsocket() override;

  // 0: the subclass goes on with its own work; otherwise 1 = keep, -1 = remove. Nothing below
  // runs before the handshake has ended and the checks have passed.
  int handle_events(int readable, int writable, int exception) override;
  int select_mask(int& read, int& write, int& except) override;
  // Marks the end for closing: its partner has gone. 1 when nothing is left to write.
  virtual int drain_and_close();
  // True while the end may write its output buffer to its socket as it stands outside its
  // own pass: its partner then hands it new bytes to write at once.
  virtual bool takes_write_through() { return false; }
  // Every SSL end relays with relay.h, so it carries the end of each direction on its own.
  virtual bool carries_half_close() { return true; }

  stream_ending& ending() { return ending_; }
  // Its peer's stream has ended cleanly: the partner learns of it (relay.h).
  void pass_on_end_of_stream();
  // Who the end's peer is, as a warning names it: "the client agent" or "the server agent".
  std::string peer_role() const;

  // Matches a peer subject against the session's partner list: 0 = allow, -1 = deny. Sets the
  // mapped name, the expected address and the netmask.
  int check_partner(const std::string& subject);

  // The plain end is made by `maker` once the peer has been admitted.
  void connect_when_admitted(plain_end_maker maker) { plain_maker_ = maker; }
  // Pairs this admitted end with the plain end just made for it: links the two as partners,
  // registers the plain end with this end's selector and links it to the connection record.
  // -1 (after reporting `failure` and destroying what was made) when the plain end is missing
  // or invalid; the caller then closes this end.
  int take_plain_end(pairsocket* plain, const char* failure);

  void link_partner(pairsocket* partner);
  pairsocket* partner_end() const;
  iochandle* partner_handle() override;
  pipe_record* record() const;

  connection_data* session() const { return session_; }
  rwbuf& output() { return output_; }
  int shutting_down() const { return shutdown_; }
  const std::string& mapped_name() const { return mapped_name_; }
  const std::string& peer_address_text() const { return peer_address_; }
  // Copies taken once when the handshake has ended; the cipher copy marks that moment.
  const std::string& subject_copy() const { return subject_; }
  const std::string& cipher_copy() const { return cipher_; }

 protected:
  void log_connect();

 private:
  void set_socket_options();
  // True while the end, its partner gone, writes what it holds and then goes.
  bool drains_to_go();
  // The once-only work after the handshake; -1 when the peer is refused or its plain end
  // cannot be made.
  int after_handshake();
  int check_peer_address();
  bool handshake_overdue();
  void watch_handshake_deadline();
  bool inactive_too_long();

  connection_data* session_;  // not owned
  int shutdown_ = 0;
  stream_ending ending_;
  rwbuf output_;
  std::string mapped_name_;
  std::string peer_address_;
  std::string subject_;
  std::string cipher_;
  uint32_t expected_address_ = 0;  // network byte order
  uint32_t netmask_ = 0;
  plain_end_maker plain_maker_ = nullptr;
  // When the end was made, for the deadline of its handshake, and whether it asked the loop
  // for a visit at that deadline.
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  bool deadline_visit_asked_ = false;
};

}  // namespace zub
