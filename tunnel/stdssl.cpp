/*
 * Makes the SSL end of a tunnel that relays bytes as they are. A constructor resolves and
 * connects, or takes an accepted socket, then starts the handshake; a step that fails reports it
 * and invalidates the object, since a constructor returns nothing. Afterwards each event pass goes
 * to the base class first and reaches the relay only when the base returns 0.
 */
#include "tunnel/stdssl.h"

#include "tunnel/connection_data.h"
#include "tunnel/pairsocket.h"
#include "tunnel/relay.h"

namespace zub {

stdssl::stdssl(const ehstub* creator, connection_data* session, const conid& header)
    : ehstub(creator),
      sockettype(kind::ssl_connection),
      sslpairsocket(creator, session, header) {
  if (!is_valid()) return;
  const session_record* settings = session ? session->record() : nullptr;
  iocinetaddr target(this, settings ? settings->server : "", settings ? settings->serverport : "");
  if (!resolved_address(target)) {
    fail("invalid address\n");
    return;
  }
  if (connect(target) == -1) {
    fail("unable to connect\n");
    return;
  }
  start_handshake(true);
}

stdssl::stdssl(const ehstub* creator, connection_data* session, int accepted,
               const conid& header)
    : ehstub(creator),
      sockettype(kind::ssl_connection),
      sslpairsocket(creator, session, accepted, header) {
  if (is_valid()) start_handshake(false);
}

void stdssl::fail(const char* message) {
  ehreport(this, "%s", message);
  invalidate();
}

void stdssl::start_handshake(bool client) {
  // A null session takes the same path as a failed creation, so the end becomes invalid instead of
  // handshaking without an SSL object.
  SSL* object = session() ? session()->new_ssl() : nullptr;
  if (!object) {
    fail("unable to create SSL structure\n");
    return;
  }
  if (client && ssl_connect(object) == -1) fail("unable to do SSL connect\n");
  if (!client && ssl_accept(object) == -1) fail("unable to do SSL accept\n");
}

int stdssl::handle_events(int readable, int writable, int exception) {
  int result = sslpairsocket::handle_events(readable, writable, exception);
  // Nonzero is the base's verdict, 1 to keep or -1 to remove; passing it up unchanged keeps
  // application bytes from moving before the handshake and checks are over.
  if (result != 0) return result;
  return relay_events(*this, readable, writable, exception, max_read);
}

int stdssl::select_mask(int& read, int& write, int& except) {
  int result = sslpairsocket::select_mask(read, write, except);
  if (result != 0) return result;
  return relay_select_mask(*this, read, write, except);
}

}  // namespace zub
