// The client-mode half of the Progress module: the client program's end, which rewrites the
// port of a redirecting first reply to its rendezvous listener, and that listener.
#pragma once

#include "protocols/redirect_client.h"

namespace zub {

class progress_c_proto : public redirect_c_proto {
 public:
  progress_c_proto(const ehstub* creator, int accepted, connection_data* session);

 protected:
  first_reply examine_first_reply(char* data, int length, bool final) override;
  redirect_c_accept* make_rendezvous(const conid& header, uint32_t listen_address,
                                     uint32_t expected_peer) override;
};

class progress_c_accept : public redirect_c_accept {
 public:
  progress_c_accept(const ehstub* creator, connection_data* session, const conid& header,
                    uint32_t listen_address, uint32_t expected_peer);
};

}  // namespace zub
