// The client-mode rendezvous listener of an FTP session: waits for the FTP client's passive
// data connection, which becomes an `ftp_c_data` of the same control end.
#pragma once

#include "iolib/relationship.h"
#include "protocols/rendezvous.h"

namespace zub {

class ftp_c_proto;

class ftp_c_accept : public rendezvous {
 public:
  ftp_c_accept(const ehstub* creator, connection_data* session, uint32_t listen_address,
               uint32_t expected_peer);
  ~ftp_c_accept() override;

  relationship<ftp_c_accept, ftp_c_proto>& control_link() { return control_link_; }

 protected:
  pairsocket* make_data_end(int accepted) override;
  void hand_over(pairsocket& data_end) override;
  const char* expiry_text() const override { return "client accept timeout\n"; }

 private:
  relationship<ftp_c_accept, ftp_c_proto> control_link_;
};

}  // namespace zub
