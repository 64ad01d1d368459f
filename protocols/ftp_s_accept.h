// The server-mode rendezvous listener of an FTP session: waits for the FTP server's active
// data connection, which becomes an `ftp_s_data` of the same control end with the listener's
// header.
#pragma once

#include "iolib/relationship.h"
#include "protocols/rendezvous.h"

namespace zub {

class ftp_s_proto;

class ftp_s_accept : public rendezvous {
 public:
  ftp_s_accept(const ehstub* creator, connection_data* session, uint32_t listen_address,
               uint32_t expected_peer, const conid& header);
  ~ftp_s_accept() override;

  relationship<ftp_s_accept, ftp_s_proto>& control_link() { return control_link_; }

 protected:
  pairsocket* make_data_end(int accepted) override;
  void hand_over(pairsocket& data_end) override;
  const char* expiry_text() const override { return "server accept timeout\n"; }

 private:
  relationship<ftp_s_accept, ftp_s_proto> control_link_;
};

}  // namespace zub
