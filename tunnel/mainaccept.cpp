#include "tunnel/mainaccept.h"

#include <sys/socket.h>

#include <cerrno>
#include <map>
#include <memory>
#include <new>

#include "iolib/selector.h"
#include "platform/winsock.h"
#include "tunnel/connection_data.h"
#include "tunnel/pipe_record.h"
#include "tunnel/simpledata.h"
#include "tunnel/stdssl.h"

namespace zub {

namespace {

using factory_table = std::map<std::string, protocol_factory>;

factory_table& protocol_factories(int server_mode) {
  static factory_table server_side;
  static factory_table client_side;
  return server_mode ? server_side : client_side;
}

protocol_factory find_protocol_factory(const char* name, int server_mode) {
  const factory_table& table = protocol_factories(server_mode);
  auto found = table.find(name);
  return found == table.end() ? nullptr : found->second;
}

// Protocols whose work is done by the server-mode agent alone: a client-mode agent carries
// them as plain pairs.
bool server_side_only_protocol(const std::string& name) {
  return name == "mssql" || name == "http";
}

const conid first_connection_header(1, 0, 0, 0);

// The connection to the real server, made for an admitted peer.
pairsocket* connect_real_server(sslpairsocket& admitted) {
  return new (std::nothrow) simpledata(&admitted, admitted.session(), admitted);
}

}  // namespace

void register_protocol_factory(const char* name, int server_mode, protocol_factory factory) {
  if (name) protocol_factories(server_mode)[name] = factory;
}

mainaccept::mainaccept(const ehstub* creator, connection_data* session)
    : ehstub(creator), iocsocket(creator, AF_INET, SOCK_STREAM, 0), session_(session) {
  if (!session_ || !session_->record()) {
    ehreport(this, "program error. connection data structure is missing\n");
    invalidate();
    return;
  }
  if (fd < 0) {
    errno = creation_error();
    ehreport_wsa(this, "unable to create socket");
    invalidate();
    return;
  }
  if (!prepare_listening()) {
    invalidate();
    return;
  }
  session_->set_accept_pause(&pause_);
}

mainaccept::~mainaccept() {
  if (session_ && session_->accept_pause_in_use() == &pause_) session_->set_accept_pause(nullptr);
}

bool mainaccept::prepare_listening() {
  const session_record* settings = session_->record();
  const char* host = settings->bindaddr && *settings->bindaddr
                         ? settings->bindaddr
                         : (session_->server_mode() ? "0.0.0.0" : "127.0.0.1");
  iocinetaddr address(this, host, settings->port ? settings->port : "");
  if (!address.is_valid()) return false;
  // A name that does not resolve, or an address of another family, leaves all ones: the
  // listener would sit on the broadcast address and no client could ever reach it.
  if (!resolved_address(address)) {
    ehreport(this, "unable to listen on %s: not an IPv4 address of this computer\n", host);
    return false;
  }
  return set_nonblocking(1) == 0 && so_reuseaddr(1) == 0 && so_oobinline(1) == 0 &&
         bind(address) == 0 && listen(backlog) == 0;
}

int mainaccept::record_direction() const {
  return session_->server_mode() ? pipe_record::server_direction : pipe_record::client_direction;
}

selector* mainaccept::owner_selector() const {
  return relationship<iochandle, selector>::partner(0);
}

std::string mainaccept::local_address_text() {
  std::unique_ptr<iocinetaddr> address(local_address());
  return address ? address->text() : std::string();
}

int mainaccept::select_mask(int& read, int& write, int& except) {
  int result = iocsocket::select_mask(read, write, except);
  if (result != 0) return result;
  if (pause_.active()) return 0;
  read = 1;
  return 1;
}

int mainaccept::handle_events(int readable, int writable, int exception) {
  int result = iocsocket::handle_events(readable, writable, exception);
  if (!is_valid()) return -1;
  if (result != 0 || !readable) return result;

  int accepted = accept_unreported();
  if (accepted < 0) {
    pause_.accept_failed(this);
    return 1;
  }
  const session_record* settings = session_->record();
  bool protocol = settings->login && *settings->login;
  build_ends(accepted, protocol);
  if (!session_->server_mode()) {
    // Without multicall a client-mode agent serves exactly one connection; the listener goes
    // now, so the next client program is refused: the log says why.
    if (settings->multicall) return 1;
    ehreport(this,
             "INF session %s serves a single connection (multiple connections are off): it "
             "takes no further connections and ends with this one\n",
             session_->session_name().c_str());
    return -1;
  }
  if (!settings->multicall) ehreport(this, "operation mode has no effect on server\n");
  return 1;
}

// Everything built for the accepted connection, and everything that reports about it while
// it is built, names its session and client: the ends take what they report about from the
// listener, which says so only meanwhile.
void mainaccept::build_ends(int accepted, bool protocol) {
  std::unique_ptr<iocinetaddr> client(accepted_peer(this, accepted));
  set_context("session: " + session_->session_name() +
              ", client: " + (client ? client->text() : std::string("N/A")));
  if (session_->server_mode()) {
    if (protocol)
      make_server_protocol_pair(accepted);
    else
      make_server_pair(accepted);
  } else {
    if (protocol)
      make_client_protocol_pair(accepted);
    else
      make_client_pair(accepted);
  }
  set_context({});
}

bool mainaccept::took_socket(iochandle* end, int accepted) {
  if (end) return true;
  ehreport(this, "out of memory\n");
  reset_socket(accepted);
  return false;
}

void mainaccept::pair_if_valid(pairsocket* plain, sslpairsocket* ssl, const char* failure) {
  if (!plain || !ssl || !plain->is_valid() || !ssl->is_valid()) {
    // A socket not to be had for want of descriptors has been reported by the pause.
    const bool short_of_sockets =
        (plain && iocsocket::resource_shortage(plain->creation_error())) ||
        (ssl && iocsocket::resource_shortage(ssl->creation_error()));
    if (!short_of_sockets) ehreport(this, "%s", failure);
    delete plain;
    delete ssl;
    return;
  }
  pair_and_register(plain, ssl);
}

void mainaccept::make_server_pair(int accepted) { make_server_pair(accepted, &connect_real_server); }

void mainaccept::make_server_pair(int accepted, server_end_maker make_plain) {
  auto* ssl_end = new (std::nothrow) stdssl(this, session_, accepted, first_connection_header);
  if (!took_socket(ssl_end, accepted)) return;
  if (!ssl_end->is_valid()) {
    ehreport(this, "unable to create socket pair\n");
    delete ssl_end;
    return;
  }
  // The real server is contacted only once the peer has passed every check.
  ssl_end->connect_when_admitted(make_plain);
  register_single(ssl_end);
}

void mainaccept::make_client_pair(int accepted) {
  auto* plain_end =
      new (std::nothrow) simpledata(this, session_, accepted, first_connection_header);
  if (!took_socket(plain_end, accepted)) return;
  stdssl* ssl_end = plain_end->is_valid()
                        ? new (std::nothrow) stdssl(this, session_, first_connection_header)
                        : nullptr;
  pair_if_valid(plain_end, ssl_end, "unable to create socket pair\n");
}

void mainaccept::make_server_protocol_pair(int accepted) {
  const char* name = session_->record()->login;
  if (protocol_factory factory = find_protocol_factory(name, 1)) {
    factory(*this, accepted);
    return;
  }
  ehreport(this, "configuration error. unknown protocol: %s\n", name);
  reset_socket(accepted);
}

void mainaccept::make_client_protocol_pair(int accepted) {
  const char* name = session_->record()->login;
  if (server_side_only_protocol(name)) {
    make_client_pair(accepted);
    return;
  }
  if (protocol_factory factory = find_protocol_factory(name, 0)) {
    factory(*this, accepted);
    return;
  }
  ehreport(this, "configuration error. unknown protocol: %s\n", name);
  reset_socket(accepted);
}

void mainaccept::pair_and_register(pairsocket* plain, sslpairsocket* ssl) {
  selector* loop = owner_selector();
  if (!loop) {  // a listener outside a loop has nobody to hand the ends to
    delete plain;
    delete ssl;
    return;
  }
  plain->link_partner(ssl);
  loop->link(plain);
  loop->link(ssl);
  record_and_log(plain, ssl);
}

void mainaccept::register_single(sslpairsocket* ssl) {
  ssl->set_tunnel_ready();
  selector* loop = owner_selector();
  if (!loop) {
    delete ssl;
    return;
  }
  loop->link(ssl);
  record_and_log(nullptr, ssl);
}

void mainaccept::record_and_log(pairsocket* plain, sslpairsocket* ssl) {
  auto* record = new (std::nothrow) pipe_record(record_direction(), session_);
  if (!record) {
    ehreport(this, "out of memory\n");
    return;
  }
  record->link_ssl(ssl);
  if (plain) record->link_plain(plain);
  session_->log(connection_data::event_connect, record->id());
}

}  // namespace zub
