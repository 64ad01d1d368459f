#include "protocols/ftp_module.h"

#include <new>

#include "protocols/ftp_c_proto.h"
#include "protocols/ftp_s_fwd.h"
#include "protocols/header_stage.h"
#include "tunnel/mainaccept.h"
#include "tunnel/stdssl.h"

namespace zub {

namespace {

const conid control_header(1, 0, 0, 0);

void make_client_ends(mainaccept& listener, int accepted) {
  auto* plain = new (std::nothrow) ftp_c_proto(&listener, accepted, listener.session());
  if (!listener.took_socket(plain, accepted)) return;
  stdssl* ssl = plain->is_valid()
                    ? new (std::nothrow) stdssl(&listener, listener.session(), control_header)
                    : nullptr;
  if (ssl && ssl->is_valid() && !send_header_first(*ssl)) ssl->invalidate();
  listener.pair_if_valid(plain, ssl, "unable to create ftp client socket pair\n");
}

void make_server_end(mainaccept& listener, int accepted) {
  auto* ssl = new (std::nothrow) ftp_s_fwd(&listener, accepted, listener.session());
  if (!listener.took_socket(ssl, accepted)) return;
  if (!ssl->is_valid()) {
    delete ssl;
    return;
  }
  listener.register_single(ssl);
}

}  // namespace

void register_ftp_module() {
  register_protocol_factory("ftp", 1, &make_server_end);
  register_protocol_factory("ftp", 0, &make_client_ends);
}

}  // namespace zub
