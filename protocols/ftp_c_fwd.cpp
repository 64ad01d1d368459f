/*
 * Sets up the SSL data end on stdssl and arranges for its header to go first, if construction left
 * it valid.
 */
#include "protocols/ftp_c_fwd.h"

#include "protocols/ftp_c_proto.h"
#include "protocols/header_stage.h"

namespace zub {

ftp_c_fwd::ftp_c_fwd(const ehstub* creator, connection_data* session, const conid& header)
    : ehstub(creator),
      sockettype(kind::ssl_ftp),
      stdssl(creator, session, header),
      control_link_(this) {
  if (is_valid()) send_header_first(*this);
}

ftp_c_fwd::~ftp_c_fwd() = default;

}  // namespace zub
