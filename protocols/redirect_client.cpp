#include "protocols/redirect_client.h"

#include <memory>

#include "protocols/examined_relay.h"
#include "tunnel/connection_data.h"
#include "tunnel/pipe_record.h"
#include "tunnel/simpledata.h"

namespace zub {

namespace {

const conid first_connection(1, 0, 0, 0);

}  // namespace

redirect_c_proto::redirect_c_proto(const ehstub* creator, connection_data* session,
                                   int accepted, const names& texts)
    : ehstub(creator),
      sockettype(kind::data_connection),
      pairsocket(creator, session, accepted, first_connection),
      texts_(texts),
      client_write_(this) {}

redirect_c_proto::~redirect_c_proto() = default;

int redirect_c_proto::handle_events(int readable, int writable, int exception) {
  int result = pairsocket::handle_events(readable, writable, exception);
  if (result != 0) return result;
  // Bytes the scan just let go are written now; the socket is nearly always ready for them.
  return examined_relay_events(
      *this, readable, exception, texts_, client_write_, [this] { return scan_redirect(false); },
      [this] { return write_to_client(); });
}

int redirect_c_proto::select_mask(int& read, int& write, int& except) {
  int result = pairsocket::select_mask(read, write, except);
  if (result != 0) return result;
  // A first reply still held waits for more bytes from the partner, not for this socket; bytes
  // the partner added since the last examination make the next pass come at once.
  return examined_relay_mask(*this,
                             client_write_.size() > 0 || (examined_ && output().size() > 0) ||
                                 (!examined_ && output().size() > held_examined_),
                             read, write, except);
}

int redirect_c_proto::drain_and_close() {
  pairsocket::drain_and_close();
  if (scan_redirect(true) == -1) output().consume(output().size());
  touch();
  return output().size() == 0 && client_write_.size() == 0 ? 1 : 0;
}

int redirect_c_proto::scan_redirect(bool final) {
  if (examined_) return 1;
  int length = 0;
  char* data = output().data(length);
  if (!data || length == 0) {
    if (final) examined_ = true;
    return 1;
  }
  switch (examine_first_reply(data, length, final)) {
    case first_reply::wait:
      held_examined_ = length;
      return 1;
    case first_reply::close:
      examined_ = true;
      return -1;
    case first_reply::done:
      examined_ = true;
      return 1;
  }
  return 1;
}

int redirect_c_proto::write_to_client() {
  if (client_write_.size() > 0 && write_from(client_write_) == -1) return -1;
  if (examined_ && client_write_.size() == 0 && output().size() > 0 &&
      write_from(output()) == -1)
    return -1;
  return 0;
}

redirect_c_accept* redirect_c_proto::open_redirect(const conid& header) {
  // The listener is bound to the address the client program reached, for that program alone;
  // the reply may only name it once both addresses and its port are known.
  std::unique_ptr<iocinetaddr> local(local_address());
  std::unique_ptr<iocinetaddr> peer(peer_address());
  if (!local || !local->is_valid() || !peer || !peer->is_valid()) {
    ehreport(this, "unable to read the addresses of the client connection\n");
    return nullptr;
  }
  redirect_c_accept* listener = make_rendezvous(header, local->address(), peer->address());
  if (!listener) {
    ehreport(this, "%s", texts_.no_listener);
    return nullptr;
  }
  if (!listener->is_valid() || listener->port() == 0) {
    if (listener->is_valid()) ehreport(this, "unable to read the rendezvous port\n");
    delete listener;
    return nullptr;
  }
  auto* ssl = new (std::nothrow) stdssl(this, session(), header);
  if (!ssl || !ssl->is_valid() || !send_header_first(*ssl)) {
    if (!ssl) ehreport(this, "system error. unable to create clientfwd socket\n");
    delete ssl;
    delete listener;
    return nullptr;
  }
  listener->link_partner(ssl);
  if (!register_beside(*this, listener) || !register_beside(*this, ssl)) {
    delete ssl;
    delete listener;
    return nullptr;
  }
  record_connection(session(), pipe_record::client_direction, listener, ssl);
  client_side_address_ = local->address();
  return listener;
}

redirect_c_accept::redirect_c_accept(const ehstub* creator, connection_data* session,
                                     const conid& header, uint32_t listen_address,
                                     uint32_t expected_peer)
    : ehstub(creator),
      sockettype(kind::data_connection),
      rendezvous(creator, session, header, listen_address, expected_peer) {}

pairsocket* redirect_c_accept::make_data_end(int accepted) {
  return new (std::nothrow) simpledata(this, session(), accepted, first_connection);
}

}  // namespace zub
