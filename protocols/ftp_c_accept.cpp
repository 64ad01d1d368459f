/*
 * Turns the connection a rendezvous accepts into an ftp_c_data and puts it in this listener's
 * place with the control end. Once hand_over has moved the link, the control end's drop_data
 * reaches the transfer itself.
 */
#include "protocols/ftp_c_accept.h"

#include <new>

#include "protocols/ftp_c_data.h"
#include "protocols/ftp_c_proto.h"

namespace zub {

namespace {

const conid listener_header(1, 0, 0, 0);

}  // namespace

ftp_c_accept::ftp_c_accept(const ehstub* creator, connection_data* session,
                           uint32_t listen_address, uint32_t expected_peer)
    : ehstub(creator),
      sockettype(kind::ftp_client_rendezvous),
      rendezvous(creator, session, listener_header, listen_address, expected_peer),
      control_link_(this) {}

ftp_c_accept::~ftp_c_accept() = default;

pairsocket* ftp_c_accept::make_data_end(int accepted) {
  return new (std::nothrow) ftp_c_data(this, session(), accepted);
}

void ftp_c_accept::hand_over(pairsocket& data_end) {
  // Read before the unlink, after which the link no longer leads to the control end.
  ftp_c_proto* control = control_link_.partner(0);
  if (!control) return;
  control_link_.unlink(control_link_.at(0));
  control->data_link().link(&static_cast<ftp_c_data&>(data_end).control_link());
}

}  // namespace zub
