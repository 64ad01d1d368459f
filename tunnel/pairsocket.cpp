/*
 * Holds the behaviour shared by the two kinds of tunnel end: preparing the socket, learning the
 * peer's address, connecting out, and closing once the partner has gone. A plain end is built on
 * an accepted socket or on a new one; the first knows its peer at once, the second learns it
 * during a later event and logs the connect then. drain_and_close sets a flag that handle_events
 * and select_mask consult on each pass until the output buffer is empty. Ends waiting for a
 * partner sit in two process-wide lists, and a successful search takes the end out of its list.
 */
#include "tunnel/pairsocket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include "tunnel/connection_data.h"
#include "tunnel/pipe_record.h"
#include "tunnel/relay.h"
#include "tunnel/sslpairsocket.h"

namespace zub {

bool set_tunnel_socket_options(iocsocket& socket, const ehstub* reporter, int nodelay) {
  if (socket.set_nonblocking(1) != 0 || socket.so_oobinline(1) != 0 ||
      socket.so_keepalive(1) != 0) {
    ehreport(reporter, "unable to set socket options\n");
    return false;
  }
  if (nodelay && socket.tcp_nodelay(1) != 0) {
    ehreport(reporter, "unable to set socket to non-delayed mode\n");
    return false;
  }
  return true;
}

bool resolved_address(const iocinetaddr& target) {
  return target.is_valid() && target.address() != INADDR_NONE;
}

void report_unavailable_socket(iocsocket& socket, connection_data* session) {
  const int error = socket.creation_error();
  if (iocsocket::resource_shortage(error) && session) {
    session->resources_short(error);
    return;
  }
  // Other calls may have changed errno since the socket was attempted, so the stored creation
  // error is put back before reporting.
  errno = error;
  ehreport_wsa(&socket, "unable to create socket");
}

// The record's direction outranks the session's mode; with neither a record nor a session the
// answer is false.
bool serves_client_agent(const pipe_record* record, const connection_data* session) {
  if (record) return record->direction() == pipe_record::server_direction;
  return session && session->server_mode();
}

std::string peer_address_of(iocsocket& socket) {
  std::unique_ptr<iocinetaddr> address(socket.peer_address());
  if (!address || !address->is_valid()) return {};
  return address->text();
}

pairsocket::pairsocket(const ehstub* creator, connection_data* session, int accepted,
                       const conid& header)
    : ehstub(creator),
      sockettype(kind::data_connection),
      iocsocket(creator, accepted),
      conid(header),
      relationship<pairsocket, sslpairsocket>(this),
      relationship<pairsocket, pipe_record>(this),
      relationship<pairsocket, void>(this),
      session_(session),
      output_(this) {
  set_socket_options();
  if (is_valid()) peer_address_ = peer_address_of(*this);
}

pairsocket::pairsocket(const ehstub* creator, connection_data* session, const conid& header)
    : ehstub(creator),
      sockettype(kind::data_connection),
      iocsocket(creator, AF_INET, SOCK_STREAM, 0),
      conid(header),
      relationship<pairsocket, sslpairsocket>(this),
      relationship<pairsocket, pipe_record>(this),
      relationship<pairsocket, void>(this),
      session_(session),
      output_(this) {
  // No peer exists yet, so peer_address_ stays empty, which is what later makes handle_events look
  // for it.
  set_socket_options();
}

void pairsocket::set_socket_options() {
  if (fd < 0) {
    invalidate();
    report_unavailable_socket(*this, session_);
    return;
  }
  int nodelay = session_ && session_->record() ? session_->record()->nodelay : 0;
  if (!set_tunnel_socket_options(*this, this, nodelay)) invalidate();
}

// Both calls belong in the destructor body: the relationship bases, and with them the links to
// partner and record, are still intact here.
pairsocket::~pairsocket() {
  close_as_ended(*this);
  leave_connection<pairsocket, sslpairsocket>(*this);
}

void pairsocket::pass_on_end_of_stream() {
  zub::pass_on_end_of_stream<pairsocket, sslpairsocket>(*this);
}

std::string pairsocket::peer_role() const {
  return serves_client_agent(record(), session_) ? "the server" : "the client";
}

void pairsocket::link_partner(sslpairsocket* partner) {
  // The base must be named, because several relationship bases each offer a link and a plain call
  // would be ambiguous.
  relationship<pairsocket, sslpairsocket>::link(partner);
}

sslpairsocket* pairsocket::partner_end() const {
  return relationship<pairsocket, sslpairsocket>::partner(0);
}

iochandle* pairsocket::partner_handle() { return partner_end(); }

pipe_record* pairsocket::record() const {
  return relationship<pairsocket, pipe_record>::partner(0);
}

void pairsocket::start_connect(const iocinetaddr& target) {
  if (!resolved_address(target)) {
    ehreport(this, "invalid address\n");
    invalidate();
    return;
  }
  if (connect(target) == -1) {
    ehreport(this, "unable to connect\n");
    invalidate();
  }
}

void pairsocket::start_connect_to_server() {
  const session_record* settings = session_ ? session_->record() : nullptr;
  iocinetaddr target(this, settings ? settings->server : "", settings ? settings->serverport : "");
  start_connect(target);
}

bool pairsocket::take_peer_address() {
  peer_address_ = peer_address_of(*this);
  return !peer_address_.empty();
}

void pairsocket::log_connect() {
  if (pipe_record* rec = record(); rec && session_)
    session_->log(connection_data::event_connect, rec->id());
}

// An end whose partner has gone writes what it holds and goes, unless it finishes its own
// stream after a clean end (relay.h).
bool pairsocket::drains_to_go() {
  // With shutdown_ set, an end drains to go if its partner left uncleanly or if it carries only
  // whole closes; only a clean departure combined with half-close support exempts it.
  return shutdown_ && !(ending_.partner_left_cleanly && carries_half_close());
}

int pairsocket::drain_and_close() {
  // The flag is never cleared, so repeated calls are harmless: with 10 bytes pending this returns
  // 0, and a later call on the emptied buffer returns 1.
  shutdown_ = 1;
  return output_.size() == 0 ? 1 : 0;
}

int pairsocket::handle_events(int readable, int writable, int exception) {
  int result = iocsocket::handle_events(readable, writable, exception);
  if (result != 0) return result;
  // Happens once per end: as soon as the text is filled the first test fails, so the connect is
  // not logged again on later events.
  if (peer_address_.empty() && take_peer_address()) log_connect();
  if (drains_to_go() && drain_and_close()) return -1;
  return 0;
}

int pairsocket::select_mask(int& read, int& write, int& except) {
  int result = iocsocket::select_mask(read, write, except);
  if (result != 0) return result;
  // Asked for even when the buffer is empty: a writable socket wakes handle_events, which then
  // removes the end. Otherwise an end with a silent peer could linger.
  if (drains_to_go()) write = 1;
  return 0;
}

relationship<void, pairsocket>& unpaired_pairsockets() {
  static relationship<void, pairsocket> list(nullptr);
  return list;
}

relationship<void, sslpairsocket>& unpaired_sslpairsockets() {
  static relationship<void, sslpairsocket> list(nullptr);
  return list;
}

void park_pairsocket(pairsocket* end) { unpaired_pairsockets().link(end); }
void park_sslpairsocket(sslpairsocket* end) { unpaired_sslpairsockets().link(end); }

void park_pairsocket(pairsocket* end, const std::string& awaited_subject) {
  if (!end) return;
  end->set_awaited_subject(awaited_subject);
  park_pairsocket(end);
}

namespace {

// Scans in list order and unlinks before returning, so no end is handed out twice. If two ends
// share a header but await subjects A and B, a search for B skips the first, leaves it parked and
// takes the second.
template <class End, class Accept>
End* take_first_equal(relationship<void, End>& list, const conid& header, Accept accept) {
  for (int i = 0; i < list.count(); ++i) {
    End* end = list.partner(i);
    if (end && static_cast<const conid&>(*end) == header && accept(*end)) {
      list.unlink(end);
      return end;
    }
  }
  return nullptr;
}

const auto any_end = [](const auto&) { return true; };

}  // namespace

pairsocket* find_unpaired_pairsocket(const conid& header) {
  return take_first_equal(unpaired_pairsockets(), header, any_end);
}

sslpairsocket* find_unpaired_sslpairsocket(const conid& header) {
  return take_first_equal(unpaired_sslpairsockets(), header, any_end);
}

pairsocket* find_unpaired_pairsocket(const conid& header, const std::string& peer_subject) {
  return take_first_equal(unpaired_pairsockets(), header, [&](const pairsocket& end) {
    return end.awaited_subject() == peer_subject;
  });
}

sslpairsocket* find_unpaired_sslpairsocket(const conid& header, const std::string& peer_subject) {
  // The subject is read from the SSL end at search time, so parking one needs no subject recorded
  // beforehand.
  return take_first_equal(unpaired_sslpairsockets(), header, [&](const sslpairsocket& end) {
    return end.subject_copy() == peer_subject;
  });
}

}  // namespace zub
