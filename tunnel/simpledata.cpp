#include "tunnel/simpledata.h"

#include <netinet/in.h>

#include "tunnel/connection_data.h"
#include "tunnel/sslpairsocket.h"

namespace zub {

namespace {

// A destination that did not resolve is left as all ones by the address.
bool resolved(const iocinetaddr& target) {
  return target.is_valid() && target.address() != INADDR_NONE;
}

}  // namespace

simpledata::simpledata(const ehstub* creator, connection_data* session, const conid& header)
    : ehstub(creator),
      sockettype(kind::data_connection), pairsocket(creator, session, header) {
  if (!is_valid()) return;
  const session_record* settings = session ? session->record() : nullptr;
  iocinetaddr target(this, settings ? settings->server : "", settings ? settings->serverport : "");
  start_connect(target);
}

simpledata::simpledata(const ehstub* creator, connection_data* session, uint32_t address,
                       uint16_t port, const conid& header)
    : ehstub(creator),
      sockettype(kind::data_connection), pairsocket(creator, session, header) {
  if (!is_valid()) return;
  iocinetaddr target(this, htonl(address), htons(port));
  start_connect(target);
}

simpledata::simpledata(const ehstub* creator, connection_data* session, const char* host,
                       uint16_t port, const conid& header)
    : ehstub(creator),
      sockettype(kind::data_connection), pairsocket(creator, session, header) {
  if (!is_valid()) return;
  iocinetaddr target(this, host ? host : "", htons(port));
  start_connect(target);
}

simpledata::simpledata(const ehstub* creator, connection_data* session, int accepted,
                       const conid& header)
    : ehstub(creator),
      sockettype(kind::data_connection),
      pairsocket(creator, session, accepted, header) {}

void simpledata::start_connect(const iocinetaddr& target) {
  if (!resolved(target)) {
    ehreport(this, "invalid address\n");
    invalidate();
    return;
  }
  if (connect(target) == -1) {
    ehreport(this, "unable to connect\n");
    invalidate();
  }
}

int simpledata::handle_events(int readable, int writable, int exception) {
  int result = pairsocket::handle_events(readable, writable, exception);
  if (result != 0) return result;
  result = 1;
  sslpairsocket* partner = partner_end();
  if (readable && partner && read_into(partner->output(), max_read) == -1) {
    result = -1;
    if (output().size() > 0)
      ehreport(this, "connection broken. can't read from simpledata socket\n");
  }
  if (result != -1 && writable && write_from(output()) == -1) {
    ehreport(this, "connection broken. unable to write to simpledata socket\n");
    result = -1;
  }
  if (exception) result = -1;
  return result;
}

int simpledata::select_mask(int& read, int& write, int& except) {
  int result = pairsocket::select_mask(read, write, except);
  if (result != 0) return result;
  if (output().size() > 0) write = 1;
  sslpairsocket* partner = partner_end();
  if (partner && partner->output().size() < relay_high_water) read = 1;
  except = 1;
  return 1;
}

}  // namespace zub
