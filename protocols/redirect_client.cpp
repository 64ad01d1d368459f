#include "protocols/redirect_client.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "protocols/examined_relay.h"
#include "tunnel/connection_data.h"
#include "tunnel/pipe_record.h"
#include "tunnel/simpledata.h"
#include "tunnel/sslpairsocket.h"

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
      held_(this),
      client_write_(this) {}

redirect_c_proto::~redirect_c_proto() = default;

int redirect_c_proto::handle_events(int readable, int writable, int exception) {
  int result = pairsocket::handle_events(readable, writable, exception);
  if (result != 0) return result;
  // Bytes the scan just let go are written now; the socket is nearly always ready for them.
  // What waits for the client program is the held reply until its examination, then what the
  // examination let go.
  return examined_relay_events(
      *this, readable, exception, texts_, examined_ ? client_write_ : held_,
      [this] { return scan_redirect(false); }, [this] { return write_to_client(); });
}

int redirect_c_proto::select_mask(int& read, int& write, int& except) {
  int result = pairsocket::select_mask(read, write, except);
  if (result != 0) return result;
  // A first reply still held waits for more bytes from the partner, not for this socket; bytes
  // the partner added and not yet taken make the next pass come at once.
  return examined_relay_mask(*this, client_write_.size() > 0 || output().size() > 0, read, write,
                             except);
}

int redirect_c_proto::drain_and_close() {
  pairsocket::drain_and_close();
  if (scan_redirect(true) == -1) {
    held_.consume(held_.size());
    output().consume(output().size());
  }
  touch();
  return output().size() == 0 && client_write_.size() == 0 ? 1 : 0;
}

bool redirect_c_proto::take_into_held() {
  int length = 0;
  const char* data = output().data(length);
  const int n = data ? std::min(length, first_reply_limit - held_.size()) : 0;
  if (n <= 0) return held_.is_valid();
  char* room = held_.reserve(n);
  if (!room) return false;
  std::memcpy(room, data, n);
  held_.commit(n);
  output().consume(n);
  // The partner reads again once its bytes left this end's output buffer.
  if (sslpairsocket* partner = partner_end()) partner->touch();
  return true;
}

int redirect_c_proto::scan_redirect(bool final) {
  if (examined_) return 1;
  if (!take_into_held()) {
    examined_ = true;
    return -1;
  }
  int length = 0;
  char* data = held_.data(length);
  for (int ahead; data && (ahead = bytes_ahead_of_first_reply(data, length)) > 0;
       data = held_.data(length)) {
    if (!pass_front(held_, client_write_, ahead)) {
      examined_ = true;
      return -1;
    }
  }
  if (!data || length == 0) {
    if (final) examined_ = true;
    return 1;
  }
  // A reply that fills the held buffer gets no more bytes to be examined with.
  switch (examine_first_reply(data, length, final || length >= first_reply_limit)) {
    case first_reply::wait:
      return 1;
    case first_reply::close:
      examined_ = true;
      return -1;
    case first_reply::done:
      examined_ = true;
      break;
  }
  // What is left of the reply goes to the client program before the bytes that followed it.
  client_write_.append(held_);
  held_.consume(held_.size());
  return client_write_.is_valid() ? 1 : -1;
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
  listener->admit_user_of_peer(get_fd());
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
