// The server-mode half of the Progress module: the SSL end that reads the connection header,
// the end toward the Progress server that watches its first reply, and the parked data end of
// a redirected connection, connected to the redirect's port on the session's server host.
#pragma once

#include "protocols/redirect_server.h"

namespace zub {

class progress_s_fwd : public header_stage {
 public:
  progress_s_fwd(const ehstub* creator, int accepted, connection_data* session);

 protected:
  pairsocket* make_control_end() override;
};

class progress_s_proto : public redirect_s_proto {
 public:
  progress_s_proto(const ehstub* creator, connection_data* session);

 protected:
  first_reply examine_first_reply(const char* data, int length, bool final) override;
};

class progress_s_data : public redirect_s_data {
 public:
  progress_s_data(const ehstub* creator, connection_data* session, const char* host,
                  uint16_t port, const conid& header);
};

}  // namespace zub
