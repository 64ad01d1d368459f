#include "protocols/ftp_s_accept.h"

#include <new>

#include "protocols/ftp_s_data.h"
#include "protocols/ftp_s_proto.h"

namespace zub {

ftp_s_accept::ftp_s_accept(const ehstub* creator, connection_data* session,
                           uint32_t listen_address, uint32_t expected_peer, const conid& header)
    : ehstub(creator),
      sockettype(kind::ftp_server_rendezvous),
      rendezvous(creator, session, header, listen_address, expected_peer),
      control_link_(this) {}

ftp_s_accept::~ftp_s_accept() = default;

pairsocket* ftp_s_accept::make_data_end(int accepted) {
  return new (std::nothrow) ftp_s_data(this, session(), accepted, *this);
}

void ftp_s_accept::hand_over(pairsocket& data_end) {
  ftp_s_proto* control = control_link_.partner(0);
  if (!control) return;
  control_link_.unlink(control_link_.at(0));
  control->data_link().link(&static_cast<ftp_s_data&>(data_end).control_link());
}

}  // namespace zub
