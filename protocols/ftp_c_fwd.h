// The client-mode SSL data end of an FTP session: connects to the server-mode agent and sends
// its connection header first, so that agent pairs it with the right data connection.
#pragma once

#include "iolib/relationship.h"
#include "tunnel/stdssl.h"

namespace zub {

class ftp_c_proto;

class ftp_c_fwd : public stdssl {
 public:
  ftp_c_fwd(const ehstub* creator, connection_data* session, const conid& header);
  ~ftp_c_fwd() override;

  relationship<ftp_c_fwd, ftp_c_proto>& control_link() { return control_link_; }

 private:
  relationship<ftp_c_fwd, ftp_c_proto> control_link_;
};

}  // namespace zub
