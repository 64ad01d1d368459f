// The server-mode half that the Progress and Oracle modules share. The end toward the real
// server (`redirect_s_proto`) connects to the session's server and relays like a plain end,
// except that it holds the server's first reply until its module has examined it. A redirect
// makes it open the plain connection to the redirect's target at once and park it, awaiting
// the SSL connection that the client-mode agent opens for the redirect from the same peer;
// the reply itself goes on unchanged.
#pragma once

#include <new>

#include "protocols/first_reply.h"
#include "protocols/header_stage.h"
#include "tunnel/mainaccept.h"
#include "tunnel/relay.h"
#include "tunnel/simpledata.h"

namespace zub {

class redirect_s_proto : public pairsocket {
 public:
  // Connects to the session's server and serverport; "invalid address\n" or "unable to
  // connect\n" leave it invalid.
  redirect_s_proto(const ehstub* creator, connection_data* session, const relay_texts& texts);
  ~redirect_s_proto() override;

  int handle_events(int readable, int writable, int exception) override;
  int select_mask(int& read, int& write, int& except) override;
  bool takes_write_through() override { return !busy(); }
  // Once the first reply has been examined it relays like any plain end.
  bool carries_half_close() override { return examined_; }

 protected:
  // Examines the held bytes of the first reply (`final` when no more will come) and parks a
  // data end for a redirect (park_data_end). The bytes go on unchanged.
  virtual first_reply examine_first_reply(const char* data, int length, bool final) = 0;
  // Bytes at the front of the held reply that go on at once, ahead of the examination,
  // because the client must answer them before the server says more; 0 for none.
  virtual int bytes_ahead_of_first_reply(const char*, int) { return 0; }
  // Registers and parks a data end made for a redirect, with its own connection record; a
  // data end that is not usable (it reported why) is destroyed. Null: `no_memory` is reported
  // and the answer is close.
  first_reply park_data_end(pairsocket* data_end, const char* no_memory);

 private:
  // Moves the held bytes on once examined; -1 to close.
  int scan_redirect(bool final);

  relay_texts texts_;
  rwbuf held_;
  bool examined_ = false;
};

// The parked plain end of a redirected connection: connected to the redirect's target, it
// reads nothing until its SSL end has come, and closes when none came within the session's
// waiting limit.
class redirect_s_data : public simpledata {
 public:
  redirect_s_data(const ehstub* creator, connection_data* session, const char* host,
                  uint16_t port, const conid& header);
  redirect_s_data(const ehstub* creator, connection_data* session, uint32_t address,
                  uint16_t port, const conid& header);

  int handle_events(int readable, int writable, int exception) override;
};

// The server-mode factory of a redirecting module: the SSL end alone, which reads the header.
template <class FwdEnd>
void make_redirect_server_end(mainaccept& listener, int accepted) {
  auto* ssl = new (std::nothrow) FwdEnd(&listener, accepted, listener.session());
  if (!listener.took_socket(ssl, accepted)) return;
  if (!ssl->is_valid()) {
    delete ssl;
    return;
  }
  listener.register_single(ssl);
}

}  // namespace zub
