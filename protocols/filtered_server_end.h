// The plain end toward the real server of a session whose client bytes are examined before
// they reach that server (the MS SQL and HTTP login mapping of a server-mode agent). The SSL
// partner fills this end's output buffer with the client's bytes as for any plain end, but
// here that buffer is the examination's input and is never written to the socket: `examine`
// moves what may pass, rewritten where the protocol says so, into the server write buffer,
// and only that buffer is written. What the server sends passes to the partner unchanged.
//
// Rules a caller can rely on:
//  - nothing reaches the server that `examine` has not moved to the server write buffer;
//  - the input is examined only while the server write buffer holds less than the relay's
//    high-water mark, so a server that reads slowly holds back the partner's reading like
//    every other end (the input then fills up to the mark and the partner stops);
//  - new client bytes are examined in the pass after they arrived, without waiting for an
//    event (every_pass answers nonzero until then);
//  - when the partner goes, the client bytes it handed over in its last pass are examined
//    once more with the mapped name the peer was admitted with (a client that closes right
//    after its request); what still cannot pass is dropped, for unmapped bytes never reach
//    the server. What was examined is written before the end closes; bytes the examination
//    refuses then close the server's connection with a reset, as they do at any other time;
//  - when the client ends its stream (a request and then a half-close), what it sent is
//    examined as it stands, what cannot pass is dropped, and the server's stream ends once
//    what passed is written; the server's answer still goes back (relay.h).
#pragma once

#include <new>
#include <string>

#include "tunnel/mainaccept.h"
#include "tunnel/relay.h"
#include "tunnel/simpledata.h"

namespace zub {

class filtered_server_end : public simpledata {
 public:
  // Connects to the session's server and serverport; `texts` are the end's messages when its
  // connection breaks.
  filtered_server_end(const ehstub* creator, connection_data* session, const relay_texts& texts);
  ~filtered_server_end() override = default;

  int handle_events(int readable, int writable, int exception) override;
  int select_mask(int& read, int& write, int& except) override;
  // Drained once the server write buffer is empty; drops the bytes not yet examined.
  int drain_and_close() override;
  int every_pass() override;
  // Never: the output buffer holds the client's bytes before their examination.
  bool takes_write_through() override { return false; }
  bool carries_half_close() override { return true; }

  rwbuf& server_output() { return to_server_; }
  // The mapped name of the admitted SSL end this end was made for, kept for the bytes that
  // are examined after that end has gone.
  void keep_mapped_name(const std::string& name) { kept_mapped_name_ = name; }

 protected:
  // Moves what may pass from the front of `input` to the end of `to_server`. `mapped_name` is
  // the SSL partner's (null without a partner). 1 to go on, -1 (after reporting) to close.
  virtual int examine(rwbuf& input, rwbuf& to_server, const std::string* mapped_name) = 0;

 private:
  int examine_input();
  bool input_waits_for_examination();

  relay_texts texts_;
  rwbuf to_server_;
  int examined_size_ = 0;  // the input's size when it was last examined
  bool refused_at_end_ = false;  // the partner's last bytes were refused as it went
  std::string kept_mapped_name_;
};

// The protocol factory, in server mode, of a session whose plain end toward the real server is
// `End` (constructed, once the peer has been admitted, from its SSL end and the session).
template <class End>
void make_filtered_server_pair(mainaccept& listener, int accepted) {
  listener.make_server_pair(accepted, [](sslpairsocket& admitted) -> pairsocket* {
    auto* end = new (std::nothrow) End(&admitted, admitted.session());
    if (end) end->keep_mapped_name(admitted.mapped_name());
    return end;
  });
}

}  // namespace zub
