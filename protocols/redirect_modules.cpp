/*
 * Ties each protocol name and mode, 0 for client and 1 for server, to the function that builds the
 * ends for an accepted socket.
 */
#include "protocols/redirect_modules.h"

#include "protocols/oracle_c_proto.h"
#include "protocols/oracle_s_proto.h"
#include "protocols/progress_c_proto.h"
#include "protocols/progress_s_proto.h"

namespace zub {

namespace {

// The client template needs a failure text as a third argument, so a wrapper supplies it; the
// server template already has the two-argument form.
void progress_client(mainaccept& listener, int accepted) {
  make_redirect_client_pair<progress_c_proto>(listener, accepted,
                                              "unable to create progress client socket pair\n");
}

void oracle_client(mainaccept& listener, int accepted) {
  make_redirect_client_pair<oracle_c_proto>(listener, accepted,
                                            "unable to create oracle client socket pair\n");
}

}  // namespace

void register_redirect_modules() {
  register_protocol_factory("progress", 0, progress_client);
  register_protocol_factory("progress", 1, make_redirect_server_end<progress_s_fwd>);
  register_protocol_factory("oracle", 0, oracle_client);
  register_protocol_factory("oracle", 1, make_redirect_server_end<oracle_s_fwd>);
}

}  // namespace zub
