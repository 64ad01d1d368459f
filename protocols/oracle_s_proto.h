// The server-mode half of the Oracle module: the SSL end that reads the connection header,
// the end toward the Oracle server that watches its first packet, and the parked data end of
// a redirected connection, connected to the redirect's address and port.
#pragma once

#include "protocols/redirect_server.h"

namespace zub {

class oracle_s_fwd : public header_stage {
 public:
  oracle_s_fwd(const ehstub* creator, int accepted, connection_data* session);

 protected:
  pairsocket* make_control_end() override;
};

class oracle_s_proto : public redirect_s_proto {
 public:
  oracle_s_proto(const ehstub* creator, connection_data* session);

 protected:
  first_reply examine_first_reply(const char* data, int length, bool final) override;
  int bytes_ahead_of_first_reply(const char* data, int length) override;
};

class oracle_s_data : public redirect_s_data {
 public:
  oracle_s_data(const ehstub* creator, connection_data* session, uint32_t address,
                uint16_t port, const conid& header);
};

}  // namespace zub
