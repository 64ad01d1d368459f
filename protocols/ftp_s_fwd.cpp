/*
 * Binds the header-reading stage to FTP: for a new control connection it makes an unregistered FTP
 * server end on the same session.
 */
#include "protocols/ftp_s_fwd.h"

#include <new>

#include "protocols/ftp_s_proto.h"

namespace zub {

ftp_s_fwd::ftp_s_fwd(const ehstub* creator, int accepted, connection_data* session)
    : ehstub(creator),
      sockettype(kind::ssl_ftp),
      header_stage(creator, session, accepted, "ftp_s_fwd") {}

ftp_s_fwd::~ftp_s_fwd() = default;

pairsocket* ftp_s_fwd::make_control_end() {
  return new (std::nothrow) ftp_s_proto(this, session());
}

}  // namespace zub
