#include "tunnel/stdssl.h"

#include <netinet/in.h>

#include "tunnel/connection_data.h"
#include "tunnel/pairsocket.h"

namespace zub {

stdssl::stdssl(const ehstub* creator, connection_data* session, const conid& header)
    : ehstub(creator),
      sockettype(kind::ssl_connection),
      sslpairsocket(creator, session, header) {
  if (!is_valid()) return;
  const session_record* settings = session ? session->record() : nullptr;
  iocinetaddr target(this, settings ? settings->server : "", settings ? settings->serverport : "");
  if (!target.is_valid() || target.address() == INADDR_NONE) {
    ehreport(this, "invalid address\n");
    invalidate();
    return;
  }
  if (connect(target) == -1) {
    ehreport(this, "unable to connect\n");
    invalidate();
    return;
  }
  SSL* object = session->new_ssl();
  if (!object) {
    ehreport(this, "unable to create SSL structure\n");
    invalidate();
    return;
  }
  if (ssl_connect(object) == -1) {
    ehreport(this, "unable to do SSL connect\n");
    invalidate();
  }
}

stdssl::stdssl(const ehstub* creator, connection_data* session, int accepted,
               const conid& header)
    : ehstub(creator),
      sockettype(kind::ssl_connection),
      sslpairsocket(creator, session, accepted, header) {
  if (!is_valid()) return;
  SSL* object = session ? session->new_ssl() : nullptr;
  if (!object) {
    ehreport(this, "unable to create SSL structure\n");
    invalidate();
    return;
  }
  if (ssl_accept(object) == -1) {
    ehreport(this, "unable to do SSL accept\n");
    invalidate();
  }
}

int stdssl::handle_events(int readable, int writable, int exception) {
  int result = sslpairsocket::handle_events(readable, writable, exception);
  if (result != 0) return result;
  result = 1;
  pairsocket* partner = partner_end();
  if (readable && partner && read_into(partner->output(), max_read) == -1) {
    result = -1;
    if (output().size() > 0) ehreport(this, "connection broken. can't read from stdssl socket\n");
  }
  if (result != -1 && writable && write_from(output()) == -1) {
    ehreport(this, "connection broken. unable to write to stdssl socket\n");
    result = -1;
  }
  if (exception) result = -1;
  return result;
}

int stdssl::select_mask(int& read, int& write, int& except) {
  int result = sslpairsocket::select_mask(read, write, except);
  if (result != 0) return result;
  if (output().size() > 0) write = 1;
  pairsocket* partner = partner_end();
  if (partner && partner->output().size() < relay_high_water) read = 1;
  except = 1;
  return 1;
}

}  // namespace zub
