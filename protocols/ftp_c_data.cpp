/*
 * Builds the plain data end, either by connecting to an address or around an accepted socket.
 * Relaying is left to simpledata, and the control link is joined only after construction, by
 * open_active or by the listener's hand_over.
 */
#include "protocols/ftp_c_data.h"

#include "protocols/ftp_c_proto.h"

namespace zub {

namespace {

const conid unsent_header(1, 0, 0, 0);

}  // namespace

ftp_c_data::ftp_c_data(const ehstub* creator, connection_data* session, uint32_t address,
                       uint16_t port)
    : ehstub(creator),
      sockettype(kind::ftp_data),
      simpledata(creator, session, address, port, unsent_header),
      control_link_(this) {}

ftp_c_data::ftp_c_data(const ehstub* creator, connection_data* session, int accepted)
    : ehstub(creator),
      sockettype(kind::ftp_data),
      simpledata(creator, session, accepted, unsent_header),
      control_link_(this) {}

ftp_c_data::~ftp_c_data() = default;

}  // namespace zub
