// The client-mode data end of an FTP session: connected to the FTP client's data listener
// (PORT), or accepted by a rendezvous listener (227). It relays like any plain end.
#pragma once

#include <cstdint>

#include "iolib/relationship.h"
#include "tunnel/simpledata.h"

namespace zub {

class ftp_c_proto;

class ftp_c_data : public simpledata {
 public:
  // Connects to an address and port in host byte order.
  ftp_c_data(const ehstub* creator, connection_data* session, uint32_t address, uint16_t port);
  // Wraps a socket accepted by a rendezvous listener.
  ftp_c_data(const ehstub* creator, connection_data* session, int accepted);
  ~ftp_c_data() override;

  relationship<ftp_c_data, ftp_c_proto>& control_link() { return control_link_; }

 private:
  relationship<ftp_c_data, ftp_c_proto> control_link_;
};

}  // namespace zub
