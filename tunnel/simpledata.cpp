/*
 * Relays bytes between a plain socket and its partner without examining them. The constructors
 * differ only in how the socket gets its peer: three start a connect, one takes a connection
 * already accepted. After that each pass goes to the pairsocket base first, and the shared relay
 * templates act only when the base answers 0.
 */
#include "tunnel/simpledata.h"

#include <netinet/in.h>

#include "tunnel/connection_data.h"
#include "tunnel/relay.h"
#include "tunnel/sslpairsocket.h"

namespace zub {

simpledata::simpledata(const ehstub* creator, connection_data* session, const conid& header)
    : ehstub(creator),
      sockettype(kind::data_connection), pairsocket(creator, session, header) {
  if (is_valid()) start_connect_to_server();
}

simpledata::simpledata(const ehstub* creator, connection_data* session, uint32_t address,
                       uint16_t port, const conid& header)
    : ehstub(creator),
      sockettype(kind::data_connection), pairsocket(creator, session, header) {
  if (!is_valid()) return;
  // Address and port arrive in host order and are swapped here, so a caller must not pass values
  // already in network order.
  iocinetaddr target(this, htonl(address), htons(port));
  start_connect(target);
}

simpledata::simpledata(const ehstub* creator, connection_data* session, const char* host,
                       uint16_t port, const conid& header)
    : ehstub(creator),
      sockettype(kind::data_connection), pairsocket(creator, session, header) {
  if (!is_valid()) return;
  // A null host becomes an empty text, since the target is built either way.
  iocinetaddr target(this, host ? host : "", htons(port));
  start_connect(target);
}

simpledata::simpledata(const ehstub* creator, connection_data* session, int accepted,
                       const conid& header)
    : ehstub(creator),
      sockettype(kind::data_connection),
      pairsocket(creator, session, accepted, header) {}

int simpledata::handle_events(int readable, int writable, int exception) {
  int result = pairsocket::handle_events(readable, writable, exception);
  if (result != 0) return result;
  // With max_read at 16384, a partner buffer holding 32767 bytes still admits one read and may
  // reach 49151.
  return relay_events(*this, readable, writable, exception, max_read);
}

int simpledata::select_mask(int& read, int& write, int& except) {
  int result = pairsocket::select_mask(read, write, except);
  if (result != 0) return result;
  return relay_select_mask(*this, read, write, except);
}

}  // namespace zub
