/*
 * Registers the factories of the protocol modules in one place, behind a guard that makes repeated
 * calls harmless.
 */
#include "protocols/modules.h"

#include "protocols/ftp_module.h"
#include "protocols/httpdata.h"
#include "protocols/mssqldata.h"
#include "protocols/redirect_modules.h"
#include "tunnel/mainaccept.h"

namespace zub {

void register_protocol_modules() {
  // The lambda runs when this static is initialised, so the factories are registered once even if
  // several threads call in.
  static const bool registered = [] {
    // Each module adds its registration call here.
    register_ftp_module();
    register_redirect_modules();
    register_protocol_factory("mssql", 1, &make_filtered_server_pair<mssqldata>);
    register_protocol_factory("http", 1, &make_filtered_server_pair<httpdata>);
    return true;
  }();
  (void)registered;
}

}  // namespace zub
