// The server-mode SSL end of every connection of a session whose client-mode agent sends the
// 8-byte connection header first (ftp, progress, oracle): it reads the header, then the header
// decides what the connection is, and from then on the end relays like a `stdssl`.
//
// A module provides `make_control_end` (its end toward the real server, for a header with the
// new flag), the name its messages use ("ftp_s_fwd", ...) and, through
// `waits_for_plain_end`, whether a data header may wait for a plain end that does not exist
// yet. The header stage then guarantees:
//  - nothing is read before the handshake has ended and the peer has passed the partner and
//    address checks, so the real server is contacted only for an admitted peer;
//  - a new-flag header builds the control end, registers it, and gives it the connection's
//    record (CONNECT line);
//  - any other header takes the parked plain end with an equal header that awaits this end's
//    peer subject (see park_pairsocket); without one, the end parks itself in the unpaired
//    SSL-end list when the module lets it wait, and closes with "unable to find partner
//    socket\n" otherwise;
//  - the bytes that followed the header in the same read go to the partner first, also when
//    the partner comes later (an end that parked itself);
//  - the header comes first on the stream, right after the handshake: bytes that cannot be a
//    header (a flag other than 0 or 1), or no complete header within `header_wait` of the
//    checks' end, are a client agent of another kind of session; the end says what it
//    expected ("expected the 8-byte connection header of an ftp session\n") and closes;
//  - an end that has not had a partner within `wait_limit` seconds (header not complete, or
//    parked) closes with "no partner for <name> during timeout\n"; an end whose partner went
//    drains what it holds and closes, however old it is.
#pragma once

#include <chrono>
#include <string>

#include "tunnel/stdssl.h"

namespace zub {

// The client-mode agent's side of the same contract: the SSL end's header goes into its output
// buffer before any application byte, so it travels as the first 8 bytes of the SSL stream.
// 0 when the buffer had no room.
int send_header_first(sslpairsocket& end);

class header_stage : public stdssl {
 public:
  // The server form of `stdssl` on an accepted socket; the header it reads replaces
  // (0, 0, 0, 0). The creator marks it as past the proxy stage.
  header_stage(const ehstub* creator, connection_data* session, int accepted, const char* name);
  ~header_stage() override;

  int handle_events(int readable, int writable, int exception) override;
  int select_mask(int& read, int& write, int& except) override;

  bool header_pending() const { return header_pending_; }

  // How long after the handshake and the checks the header may take. A client agent of the
  // session writes it before the handshake ends, so it comes with the handshake's last flight
  // or one round trip later; the rest of the time is for a busy machine.
  static constexpr std::chrono::seconds header_wait{5};

 protected:
  // The module's end toward the real server for a control connection, not yet registered;
  // null when it could not be allocated.
  virtual pairsocket* make_control_end() = 0;
  // True when a connection with this (data) header may wait in the unpaired SSL-end list for
  // its plain end to be made.
  virtual bool waits_for_plain_end() const { return false; }

 private:
  // 1 to go on, -1 to close.
  int read_header();
  int attach_control_end();
  int attach_data_end();
  // Moves the bytes that followed the header to a partner that has come.
  void pass_early_bytes();
  bool waiting_for_first_partner() const;
  // -1 after reporting what was expected, when the bytes read so far cannot be a header or
  // the header did not come in time; 1 otherwise.
  int check_header_arrival();

  const char* name_;
  bool header_pending_ = true;
  rwbuf header_buffer_;
  std::chrono::steady_clock::time_point header_due_{};  // set once the checks have passed
};

}  // namespace zub
