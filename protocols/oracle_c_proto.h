// The client-mode half of the Oracle module: the client program's end, which rewrites the
// redirect address of the server's first packet to its rendezvous listener, and that listener.
#pragma once

#include "protocols/redirect_client.h"

namespace zub {

class oracle_c_proto : public redirect_c_proto {
 public:
  oracle_c_proto(const ehstub* creator, int accepted, connection_data* session);

 protected:
  first_reply examine_first_reply(char* data, int length, bool final) override;
  int bytes_ahead_of_first_reply(const char* data, int length) override;
  redirect_c_accept* make_rendezvous(const conid& header, uint32_t listen_address,
                                     uint32_t expected_peer) override;
};

class oracle_c_accept : public redirect_c_accept {
 public:
  oracle_c_accept(const ehstub* creator, connection_data* session, const conid& header,
                  uint32_t listen_address, uint32_t expected_peer);
};

}  // namespace zub
