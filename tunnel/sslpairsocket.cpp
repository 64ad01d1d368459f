#include "tunnel/sslpairsocket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>

#include "iolib/selector.h"
#include "tunnel/connection_data.h"
#include "tunnel/pairsocket.h"
#include "tunnel/partner_check.h"
#include "tunnel/pipe_record.h"
#include "tunnel/relay.h"

namespace zub {

namespace {

// The peer's IPv4 address in network byte order, 0 when it cannot be read.
uint32_t peer_ipv4(iocsocket& socket) {
  std::unique_ptr<iocinetaddr> address(socket.peer_address());
  if (!address || !address->is_valid()) return 0;
  return htonl(address->address());
}

}  // namespace

sslpairsocket::sslpairsocket(const ehstub* creator, connection_data* session, int accepted,
                             const conid& header)
    : ehstub(creator),
      sockettype(kind::ssl_connection),
      iocsslsocket(creator, accepted),
      conid(header),
      relationship<sslpairsocket, pairsocket>(this),
      relationship<sslpairsocket, pipe_record>(this),
      relationship<sslpairsocket, void>(this),
      session_(session),
      output_(this) {
  set_socket_options();
  if (is_valid()) peer_address_ = peer_address_of(*this);
}

sslpairsocket::sslpairsocket(const ehstub* creator, connection_data* session,
                             const conid& header)
    : ehstub(creator),
      sockettype(kind::ssl_connection),
      iocsslsocket(creator, AF_INET, SOCK_STREAM, 0),
      conid(header),
      relationship<sslpairsocket, pairsocket>(this),
      relationship<sslpairsocket, pipe_record>(this),
      relationship<sslpairsocket, void>(this),
      session_(session),
      output_(this) {
  set_socket_options();
}

void sslpairsocket::set_socket_options() {
  if (fd < 0) {
    invalidate();
    report_unavailable_socket(*this, session_);
    return;
  }
  int nodelay = session_ && session_->record() ? session_->record()->nodelay : 0;
  if (!set_tunnel_socket_options(*this, this, nodelay)) invalidate();
}

sslpairsocket::~sslpairsocket() {
  close_as_ended(*this);
  leave_connection<sslpairsocket, pairsocket>(*this);
}

void sslpairsocket::pass_on_end_of_stream() {
  zub::pass_on_end_of_stream<sslpairsocket, pairsocket>(*this);
}

std::string sslpairsocket::peer_role() const {
  return serves_client_agent(record(), session_) ? "the client agent" : "the server agent";
}

void sslpairsocket::link_partner(pairsocket* partner) {
  relationship<sslpairsocket, pairsocket>::link(partner);
}

pairsocket* sslpairsocket::partner_end() const {
  return relationship<sslpairsocket, pairsocket>::partner(0);
}

iochandle* sslpairsocket::partner_handle() { return partner_end(); }

pipe_record* sslpairsocket::record() const {
  return relationship<sslpairsocket, pipe_record>::partner(0);
}

void sslpairsocket::log_connect() {
  if (pipe_record* rec = record(); rec && session_)
    session_->log(connection_data::event_connect, rec->id());
}

// An end whose partner has gone writes what it holds and goes, unless it finishes its own
// stream after a clean end (relay.h).
bool sslpairsocket::drains_to_go() {
  return shutdown_ && !(ending_.partner_left_cleanly && carries_half_close());
}

int sslpairsocket::drain_and_close() {
  shutdown_ = 1;
  return output_.size() == 0 ? 1 : 0;
}

int sslpairsocket::check_partner(const std::string& subject) {
  static const std::vector<std::string> no_partners;
  partner_verdict verdict = match_partner(session_ ? session_->partners() : no_partners, subject);
  mapped_name_ = verdict.mapped_name;
  expected_address_ = verdict.address;
  netmask_ = verdict.netmask;
  return verdict.verdict;
}

int sslpairsocket::check_peer_address() {
  uint32_t peer = peer_ipv4(*this);
  partner_verdict expected;
  expected.address = expected_address_;
  expected.netmask = netmask_;
  if (partner_address_allowed(expected, peer)) return 0;
  ehreport(this, "%s: access denied. came from: %s, expected: %s/%s\n", subject_.c_str(),
           dotted_address(peer).c_str(), dotted_address(expected_address_ & netmask_).c_str(),
           dotted_address(netmask_).c_str());
  return -1;
}

int sslpairsocket::after_handshake() {
  const session_record* settings = session_ ? session_->record() : nullptr;
  int server_mode = session_ ? session_->server_mode() : 0;
  if (!server_mode || (settings && !settings->noclientauth)) subject_ = peer_dname();
  cipher_ = cipher_name();
  log_connect();

  int result = 0;
  if (check_partner(subject_) == -1) {
    ehreport(this, "access denied to %s by partner list\n", subject_.c_str());
    result = -1;
  }
  if (server_mode && check_peer_address() == -1) result = -1;
  if (result == 0 && plain_maker_)
    result = take_plain_end(plain_maker_(*this), "unable to create socket pair\n");
  return result;
}

int sslpairsocket::take_plain_end(pairsocket* plain, const char* failure) {
  selector* loop = relationship<iochandle, selector>::partner(0);
  if (!plain || !plain->is_valid() || !loop) {
    // A socket that was not to be had for want of descriptors has been reported, once for
    // many, where accepting pauses.
    if (!plain || !iocsocket::resource_shortage(plain->creation_error()))
      ehreport(this, "%s", failure);
    delete plain;
    return -1;
  }
  link_partner(plain);
  loop->link(plain);
  if (pipe_record* rec = record()) rec->link_plain(plain);
  return 0;
}

// The handshake and the checks after it must end in time: a peer that never finishes them
// would hold its descriptors as long as it liked. A connect that nobody answered by then (a
// filter that drops it) is said as such, with the address it went to.
bool sslpairsocket::handshake_overdue() {
  if (!cipher_.empty() || !session_) return false;
  const std::chrono::seconds deadline(session_->handshake_seconds());
  if (std::chrono::steady_clock::now() - started_ < deadline) return false;
  if (connecting()) {
    ehreport(this, "unable to connect to %s: no connection was made within %d seconds\n",
             pending_connect->text().c_str(), static_cast<int>(deadline.count()));
  } else {
    ehreport(this, "WAR connection closed: SSL handshake not completed within %d seconds\n",
             static_cast<int>(deadline.count()));
  }
  ending_.cut = ending_.cut_at_once = true;
  return true;
}

// Asks the loop, once, to visit the end when its handshake's time is up, so that it is closed
// then and not at some later event or tick. Asked before the loop's first wait: a connect that
// is never answered brings no event at all.
void sslpairsocket::watch_handshake_deadline() {
  if (deadline_visit_asked_ || !cipher_.empty() || !session_) return;
  deadline_visit_asked_ = true;
  const auto left = std::chrono::seconds(session_->handshake_seconds()) -
                    (std::chrono::steady_clock::now() - started_);
  visit_after(std::chrono::ceil<std::chrono::milliseconds>(left));
}

bool sslpairsocket::inactive_too_long() {
  if (!session_ || !session_->server_mode() || !session_->record()) return false;
  int timeout = session_->record()->timeout;
  if (timeout == 0 || idle_seconds() <= timeout) return false;
  ehreport(this, "WAR connection closed due to inactivity for %d seconds\n", timeout);
  ending_.cut = ending_.cut_at_once = true;
  return true;
}

int sslpairsocket::handle_events(int readable, int writable, int exception) {
  if (handshake_overdue()) return -1;
  int result = iocsslsocket::handle_events(readable, writable, exception);
  if (result != 0) return result;
  if (peer_address_.empty()) {
    peer_address_ = peer_address_of(*this);
    if (!peer_address_.empty()) log_connect();
  }
  if (cipher_.empty() && after_handshake() == -1) result = -1;
  if (drains_to_go() && drain_and_close()) result = -1;
  if (result != -1 && inactive_too_long()) return -1;
  return result;
}

int sslpairsocket::select_mask(int& read, int& write, int& except) {
  watch_handshake_deadline();
  int result = iocsslsocket::select_mask(read, write, except);
  if (result != 0) return result;
  // The checks after the handshake wait for nothing: a writable socket brings the next pass
  // at once instead of at the next event or tick.
  if (drains_to_go() || (cipher_.empty() && ssl)) write = 1;
  return 0;
}

}  // namespace zub
