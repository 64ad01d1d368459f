// The server-mode SSL end of every connection of an FTP session. Its connection header says
// what the connection is: a new control connection (an `ftp_s_proto` to the FTP server is
// made for it), or a data connection: it takes the data end parked for the 227 reply to a
// client's PASV, or the one parked for the 227 reply to the PASV that stood for a PORT. The
// data connection of a PORT may come before its command has passed this agent; it then waits
// in the unpaired SSL-end list.
#pragma once

#include "protocols/header_stage.h"

namespace zub {

class ftp_s_fwd : public header_stage {
 public:
  ftp_s_fwd(const ehstub* creator, int accepted, connection_data* session);
  ~ftp_s_fwd() override;

 protected:
  pairsocket* make_control_end() override;
  // An active data connection may come before its PORT command has passed this agent.
  bool waits_for_plain_end() const override { return !is_passive(); }
};

}  // namespace zub
