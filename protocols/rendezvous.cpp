#include "protocols/rendezvous.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <new>

#include "iolib/selector.h"
#include "platform/socket_owner.h"
#include "tunnel/connection_data.h"
#include "tunnel/partner_check.h"
#include "tunnel/pipe_record.h"
#include "tunnel/sslpairsocket.h"

namespace zub {

long wait_limit(const connection_data* session) {
  const session_record* settings = session ? session->record() : nullptr;
  if (settings && settings->accept_timeout > 0) return settings->accept_timeout;
  return default_wait_seconds;
}

bool waited_too_long(const iochandle& end, const connection_data* session) {
  return end.age() > wait_limit(session);
}

selector* selector_of(const iochandle& handle) {
  return handle.relationship<iochandle, selector>::partner(0);
}

bool register_beside(const iochandle& beside, iochandle* fresh) {
  selector* loop = selector_of(beside);
  if (!loop || !fresh) return false;
  loop->link(fresh);
  return true;
}

void join_waiting_ends(pairsocket& plain, sslpairsocket& ssl) {
  plain.link_partner(&ssl);
  pipe_record* kept = plain.record();
  if (kept) {
    delete ssl.record();
    kept->link_ssl(&ssl);
  } else if ((kept = ssl.record())) {
    kept->link_plain(&plain);
  }
  if (kept && plain.session())
    plain.session()->log(connection_data::event_connect, kept->id());
  plain.touch();
  ssl.touch();
}

void record_connection(connection_data* session, int direction, pairsocket* plain,
                       sslpairsocket* ssl) {
  auto* record = new (std::nothrow) pipe_record(direction, session);
  if (!record) return;
  if (plain) record->link_plain(plain);
  if (ssl) record->link_ssl(ssl);
  if (session) session->log(connection_data::event_connect, record->id());
}

std::string control_subject(const pairsocket& control) {
  sslpairsocket* ssl = control.partner_end();
  return ssl ? ssl->subject_copy() : std::string();
}

rendezvous::rendezvous(const ehstub* creator, connection_data* session, const conid& header,
                       uint32_t listen_address, uint32_t expected_peer)
    : ehstub(creator),
      sockettype(kind::data_connection),
      pairsocket(creator, session, header),
      expected_peer_(expected_peer),
      peer_on_this_computer_(is_local_address(expected_peer)) {
  iocinetaddr local(this, htonl(listen_address), uint16_t{0});
  if (!is_valid() || !local.is_valid() || so_reuseaddr(1) != 0 || bind(local) != 0 ||
      listen(SOMAXCONN) != 0) {
    ehreport(this, "unable to bind\n");
    invalidate();
  }
  // A listening socket has no peer to look up or to write a CONNECT line for.
  set_peer_address_text("N/A");
}

rendezvous::~rendezvous() {
  if (refusals_unlogged_ > 0)
    ehreport(this, "WAR %s refused %lu more connections\n", kind_name().c_str(),
             refusals_unlogged_);
}

uint16_t rendezvous::port() {
  std::unique_ptr<iocinetaddr> local(local_address());
  return local && local->is_valid() ? local->port() : 0;
}

void rendezvous::admit_user_of_peer(int control_fd) {
  if (peer_on_this_computer_) expected_user_ = peer_socket_owner(control_fd);
}

int rendezvous::select_mask(int& read, int& write, int& except) {
  int result = pairsocket::select_mask(read, write, except);
  if (result != 0) return result;
  // A listening socket is never written: what it holds goes to the data end it accepts.
  write = 0;
  read = 1;
  except = 1;
  return 1;
}

int rendezvous::handle_events(int readable, int writable, int exception) {
  int result = pairsocket::handle_events(readable, writable, exception);
  if (result != 0) return result;
  if (readable && accept_one() == -1) return -1;
  if (exception) return -1;
  if (waited_too_long(*this, session())) {
    ehreport(this, "%s", expiry_text());
    // Nothing came: the other agent's data end must not take that for an empty transfer.
    if (sslpairsocket* partner = partner_end()) partner->reset_on_close();
    return -1;
  }
  return 1;
}

bool rendezvous::from_expected_peer(int accepted) {
  tcp_endpoint own, peer;
  if (!tcp_connection_ends(accepted, own, peer)) return false;
  if (peer.address != expected_peer_) {
    refused(peer, "only " + dotted_address(htonl(expected_peer_)) + " may connect");
    return false;
  }
  // For a peer on this computer the address is every local user's: the socket's owner is
  // asked of the kernel, for this socket alone.
  if (!peer_on_this_computer_) return true;
  const std::optional<uid_t> holder = tcp_socket_owner(peer, own);
  if (holder && expected_user_ && *holder == *expected_user_) return true;
  refused(peer, "only the user of the control connection's peer may connect");
  return false;
}

void rendezvous::refused(const tcp_endpoint& peer, const std::string& rule) {
  // One line per listener: whoever connects again and again fills no log.
  if (refusal_logged_) {
    ++refusals_unlogged_;
    return;
  }
  refusal_logged_ = true;
  const std::string from = dotted_address(htonl(peer.address)) + ":" + std::to_string(peer.port);
  ehreport(this, "WAR %s refused a connection from %s; %s\n", kind_name().c_str(), from.c_str(),
           rule.c_str());
}

int rendezvous::accept_one() {
  int accepted = accept();
  if (accepted < 0) {
    ehreport(this, "error during accept\n");
    return -1;
  }
  if (!from_expected_peer(accepted)) {
    close_socket(accepted);
    return 1;
  }
  pairsocket* data_end = make_data_end(accepted);
  if (!data_end) {
    ehreport(this, "out of memory\n");
    close_socket(accepted);
    return -1;
  }
  if (!data_end->is_valid()) {
    delete data_end;
    return -1;
  }
  pass_on_to(*data_end);
  if (!register_beside(*this, data_end)) delete data_end;
  return -1;
}

void rendezvous::pass_on_to(pairsocket& data_end) {
  if (sslpairsocket* partner = partner_end()) {
    relationship<pairsocket, sslpairsocket>::unlink(partner);
    data_end.link_partner(partner);
    partner->touch();
  } else if (unpaired_pairsockets().find(this) != -1) {
    unpaired_pairsockets().unlink(this);
    park_pairsocket(&data_end, awaited_subject());
  }
  data_end.output().append(output());
  output().consume(output().size());
  // The partner went while bytes for this connection were waiting here: the data end
  // delivers them and ends the connection as the partner's ended (after a clean end it
  // ends its own stream and reads the client's to its end; after a cut it resets).
  data_end.ending() = ending();
  if (shutting_down()) data_end.drain_and_close();
  if (pipe_record* kept = record()) {
    kept->relationship<pipe_record, pairsocket>::unlink(this);
    kept->link_plain(&data_end);
    if (session()) session()->log(connection_data::event_connect, kept->id());
  }
  hand_over(data_end);
}

}  // namespace zub
