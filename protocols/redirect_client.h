// The client-mode half that the Progress and Oracle modules share. The client program's end
// (`redirect_c_proto`) relays like a plain end, except that it holds the first reply of the
// server until its module has examined it. The reply is held in a buffer of the end's own,
// taken from its output buffer as the partner fills it, so that the partner's back-pressure
// (which watches the output buffer) never stops it short of a long first packet; at most
// `first_reply_limit` bytes are held. When the reply redirects the client, the end opens
// a rendezvous listener for the client program and a new SSL connection to the server-mode
// agent whose header names the redirect, and the module rewrites the reply so that the client
// program goes to the listener. Everything after the first reply passes unexamined.
#pragma once

#include <cstdint>
#include <new>

#include "protocols/first_reply.h"
#include "protocols/header_stage.h"
#include "protocols/rendezvous.h"
#include "tunnel/mainaccept.h"
#include "tunnel/relay.h"
#include "tunnel/stdssl.h"

namespace zub {

class redirect_c_accept;

class redirect_c_proto : public pairsocket {
 public:
  // Messages of a module: its socket word ("progress") and the end's own name
  // ("progress_c_proto").
  struct names {
    const char* read_broken;
    const char* write_broken;
    const char* no_listener;  // the rendezvous listener could not be allocated
  };

  redirect_c_proto(const ehstub* creator, connection_data* session, int accepted,
                   const names& texts);
  ~redirect_c_proto() override;

  int handle_events(int readable, int writable, int exception) override;
  int select_mask(int& read, int& write, int& except) override;
  // Drained once every byte for the client program is written; a first reply still held
  // is passed as it stands, since no more of it will come.
  int drain_and_close() override;
  // Once the first reply went on and nothing rewritten waits, the partner may write to the
  // client program directly.
  bool takes_write_through() override {
    return examined_ && client_write_.size() == 0 && !busy();
  }
  // Once the first reply has gone on it relays like any plain end.
  bool carries_half_close() override { return examined_; }
  // Bytes the partner read that wait to be taken into the held first reply: no event of this
  // end's socket announces them.
  int every_pass() override { return !examined_ && output().size() > 0 ? 1 : 0; }

 protected:
  // Examines the held bytes of the first reply; `final` when no more will come (or no more
  // will be held). A redirect opens the rendezvous (open_redirect) and rewrites the reply: in
  // place, or by building the bytes in client_write() and consuming them from held().
  virtual first_reply examine_first_reply(char* data, int length, bool final) = 0;
  // Bytes at the front of the held reply that go on to the client program at once, ahead of
  // the examination, because the client must answer them before the server says more; 0 for
  // none.
  virtual int bytes_ahead_of_first_reply(const char*, int) { return 0; }
  // A rendezvous listener of the module for the client program's address.
  virtual redirect_c_accept* make_rendezvous(const conid& header, uint32_t listen_address,
                                             uint32_t expected_peer) = 0;

  // Opens the rendezvous listener and the SSL connection with `header` for a redirect, with
  // their connection record; null (after reporting) when the redirect cannot be carried.
  redirect_c_accept* open_redirect(const conid& header);
  // The address the client program reached this agent at (host byte order); known once
  // open_redirect succeeded.
  uint32_t client_side_address() const { return client_side_address_; }
  rwbuf& client_write() { return client_write_; }
  rwbuf& held() { return held_; }

 private:
  // Moves the partner's bytes into the held first reply, up to the limit; false when the held
  // buffer failed.
  bool take_into_held();
  int scan_redirect(bool final);
  // -1 when writing to the client program failed.
  int write_to_client();

  names texts_;
  // The first reply until it was examined; then its bytes go to client_write_.
  rwbuf held_;
  rwbuf client_write_;
  bool examined_ = false;
  uint32_t client_side_address_ = 0;
};

// The client-mode rendezvous listener of a redirect: the client program's connection to it
// becomes the plain end of the redirect's SSL connection.
class redirect_c_accept : public rendezvous {
 public:
  redirect_c_accept(const ehstub* creator, connection_data* session, const conid& header,
                    uint32_t listen_address, uint32_t expected_peer);

 protected:
  pairsocket* make_data_end(int accepted) override;
  const char* expiry_text() const override { return "client accept timeout\n"; }
};

// The client-mode factory of a redirecting module: the client program's end and an SSL end
// to the server-mode agent whose first bytes are the header of a new connection.
template <class ProtoEnd>
void make_redirect_client_pair(mainaccept& listener, int accepted, const char* failure) {
  connection_data* session = listener.session();
  auto* plain = new (std::nothrow) ProtoEnd(&listener, accepted, session);
  if (!listener.took_socket(plain, accepted)) return;
  stdssl* ssl = plain->is_valid()
                    ? new (std::nothrow) stdssl(&listener, session, conid(1, 0, 0, 0))
                    : nullptr;
  if (ssl && ssl->is_valid() && !send_header_first(*ssl)) ssl->invalidate();
  listener.pair_if_valid(plain, ssl, failure);
}

}  // namespace zub
