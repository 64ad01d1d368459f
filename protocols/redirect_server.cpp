/*
 * Relays between the real server and the SSL end, but keeps the server's first bytes in a separate
 * buffer until the module has examined them. The examination may park a second connection for a
 * redirect; only afterwards do the held bytes move to the partner's output, and from then on the
 * plain relay takes over. The parked end waits for its own partner and gives up after a time
 * limit.
 */
#include "protocols/redirect_server.h"

#include "protocols/rendezvous.h"
#include "tunnel/connection_data.h"
#include "tunnel/pipe_record.h"
#include "tunnel/relay.h"

namespace zub {

namespace {

// Marks the session's own connection; the modules give redirected ones 0 and 1 in the first two
// places.
const conid first_connection(1, 0, 0, 0);

}  // namespace

redirect_s_proto::redirect_s_proto(const ehstub* creator, connection_data* session,
                                   const relay_texts& texts)
    : ehstub(creator),
      sockettype(kind::data_connection),
      pairsocket(creator, session, first_connection),
      texts_(texts),
      held_(this) {
  if (is_valid()) start_connect_to_server();
}

redirect_s_proto::~redirect_s_proto() = default;

int redirect_s_proto::handle_events(int readable, int writable, int exception) {
  int result = pairsocket::handle_events(readable, writable, exception);
  if (result != 0) return result;
  if (examined_) return relay_events(*this, readable, writable, exception, simpledata::max_read);
  // The end of the server's stream is remembered, not returned at once, so that the scan below can
  // still pass on what is held.
  bool ended = false;
  if (readable && partner_has_room(*this)) ended = read_into(held_, simpledata::max_read) == -1;
  // A reply cut short by the server's close still reaches the client.
  if (scan_redirect(ended) == -1) return -1;
  if (ended) {
    // The close is reported as broken only if bytes for the server are still unwritten.
    if (output().size() > 0) ehreport(this, "%s", texts_.read_broken);
    return -1;
  }
  // Bytes from the client go out even while the reply is held, since the server may need them
  // before it can answer.
  if (writable && write_from(output()) == -1) {
    ehreport(this, "%s", texts_.write_broken);
    return -1;
  }
  return exception ? -1 : 1;
}

int redirect_s_proto::select_mask(int& read, int& write, int& except) {
  int result = pairsocket::select_mask(read, write, except);
  if (result != 0) return result;
  return relay_select_mask(*this, read, write, except);
}

int redirect_s_proto::scan_redirect(bool final) {
  sslpairsocket* partner = partner_end();
  int length = 0;
  const char* data = held_.data(length);
  if (!partner) return 1;
  // Each pass takes bytes off the front of the held buffer, so data and length are fetched again
  // before the next look.
  for (int ahead; data && (ahead = bytes_ahead_of_first_reply(data, length)) > 0;
       data = held_.data(length)) {
    if (!pass_front(held_, partner->output(), ahead)) return -1;
    write_through(*this);
  }
  // With nothing left to examine, examined_ stays false and the next bytes from the server are
  // still treated as the first reply.
  if (!data || length == 0) return 1;
  switch (examine_first_reply(data, length, final)) {
    case first_reply::wait:
      return 1;
    case first_reply::close:
      return -1;
    case first_reply::done:
      break;
  }
  examined_ = true;
  // Runs after the examination, so a redirect's data end is already parked when the client side
  // learns of the redirect. Bytes that arrived behind the reply go along in order.
  partner->output().append(held_);
  held_.consume(held_.size());
  if (!partner->output().is_valid()) return -1;
  write_through(*this);
  return 1;
}

first_reply redirect_s_proto::park_data_end(pairsocket* data_end,
                                                              const char* no_memory) {
  if (!data_end) {
    ehreport(this, "%s", no_memory);
    return first_reply::close;
  }
  // The client-mode agent's SSL end for this redirect then finds no partner and closes.
  if (!data_end->is_valid() || !register_beside(*this, data_end)) {
    // Nothing else has taken over the data end at this point, so it is deleted here; the answer is
    // still done, and the reply goes on.
    delete data_end;
    return first_reply::done;
  }
  park_pairsocket(data_end, control_subject(*this));
  record_connection(session(), pipe_record::server_direction, data_end, nullptr);
  return first_reply::done;
}

redirect_s_data::redirect_s_data(const ehstub* creator, connection_data* session,
                                 const char* host, uint16_t port, const conid& header)
    : ehstub(creator),
      sockettype(kind::data_connection),
      simpledata(creator, session, host, port, header) {}

redirect_s_data::redirect_s_data(const ehstub* creator, connection_data* session,
                                 uint32_t address, uint16_t port, const conid& header)
    : ehstub(creator),
      sockettype(kind::data_connection),
      simpledata(creator, session, address, port, header) {}

// The time limit applies only while no partner is linked; once the SSL end has come, the result of
// simpledata stands alone.
int redirect_s_data::handle_events(int readable, int writable, int exception) {
  int result = simpledata::handle_events(readable, writable, exception);
  if (partner_end() || result == -1) return result;
  if (waited_too_long(*this, session())) {
    ehreport(this, "no partner during timeout\n");
    return -1;
  }
  return result;
}

}  // namespace zub
