#include "protocols/ftp_module.h"

#include "protocols/ftp_c_proto.h"
#include "protocols/ftp_s_fwd.h"
#include "protocols/redirect_client.h"
#include "protocols/redirect_server.h"

namespace zub {

namespace {

void make_client_ends(mainaccept& listener, int accepted) {
  make_redirect_client_pair<ftp_c_proto>(listener, accepted,
                                         "unable to create ftp client socket pair\n");
}

}  // namespace

void register_ftp_module() {
  register_protocol_factory("ftp", 1, make_redirect_server_end<ftp_s_fwd>);
  register_protocol_factory("ftp", 0, make_client_ends);
}

}  // namespace zub
