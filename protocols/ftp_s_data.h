// The server-mode data end of an FTP session: connected to the port that the FTP server's 227
// reply named (for a client's PASV, or for the PASV that stood for a PORT), and parked until
// the client-mode agent's SSL data end with the same header takes it. A parked end reads
// nothing; one that no SSL end takes within the waiting limit is cut (the FTP server sees a
// reset, not the end of a file). Once paired it relays like any plain end.
#pragma once

#include <cstdint>

#include "iolib/relationship.h"
#include "tunnel/simpledata.h"

namespace zub {

class ftp_s_proto;

class ftp_s_data : public simpledata {
 public:
  // Connects to an address and port in host byte order.
  ftp_s_data(const ehstub* creator, connection_data* session, uint32_t address, uint16_t port,
             const conid& header);
  ~ftp_s_data() override;

  int handle_events(int readable, int writable, int exception) override;

  relationship<ftp_s_data, ftp_s_proto>& control_link() { return control_link_; }

 private:
  relationship<ftp_s_data, ftp_s_proto> control_link_;
};

}  // namespace zub
