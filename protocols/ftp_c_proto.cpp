/*
 * Hands the control connection's lines to the rules and carries out what they ask for: passing a
 * line on, reporting, or opening a data connection. open_active and open_passive each join an end
 * toward the client with an SSL end as partners and link both to this control end. drop_data finds
 * them through those links alone.
 */
#include "protocols/ftp_c_proto.h"

#include <new>

#include "protocols/ftp_c_accept.h"
#include "protocols/ftp_c_data.h"
#include "protocols/ftp_c_fwd.h"
#include "protocols/ftp_lines.h"
#include "protocols/rendezvous.h"
#include "tunnel/pipe_record.h"
#include "tunnel/sslpairsocket.h"

namespace zub {

namespace {

const ftp_control_texts client_texts = {
    "connection broken. can't read from ftp_c_proto socket\n",
    "connection broken. unable to write to ftp_c_proto socket\n",
    "FTP command line longer than 8192 bytes\n",
    "FTP reply line longer than 8192 bytes\n",
};

}  // namespace

ftp_c_proto::ftp_c_proto(const ehstub* creator, int accepted, connection_data* session)
    : ehstub(creator),
      sockettype(kind::ftp_control),
      ftp_control(creator, session, accepted, client_texts),
      listener_link_(this),
      data_link_(this),
      ssl_data_link_(this) {}

// The links are still intact here, since members are destroyed after the destructor's body.
ftp_c_proto::~ftp_c_proto() { drop_data(); }

void ftp_c_proto::drop_data() {
  // Both ends are released before anything is deleted: an end that is only finishing must have
  // left its link by then. An empty link gives null, which delete ignores.
  release_data(data_link_);
  release_data(ssl_data_link_);
  // Each deletion may take a partner along (one with nothing left to write): the links are
  // read again for each.
  delete listener_link_.partner(0);
  delete data_link_.partner(0);
  delete ssl_data_link_.partner(0);
}

int ftp_c_proto::take_own_line(std::string_view command) {
  // Commands wait for the SSL partner (the control connection to the server-mode agent).
  if (!partner_end()) return 0;
  // A result of 0 here or above keeps the command in the scan buffer for a later pass.
  return rules_.take_command(command);
}

int ftp_c_proto::take_partner_line(std::string_view reply) { return rules_.take_reply(reply); }

// pass_line answers 1 or -1, which are both true as a bool, hence the comparison.
bool ftp_c_proto::to_client(std::string_view line) { return pass_line(own_write(), line) == 1; }

bool ftp_c_proto::to_server(std::string_view line) {
  sslpairsocket* ssl = partner_end();
  return ssl && pass_line(ssl->output(), line) == 1;
}

void ftp_c_proto::report(const std::string& text) { ehreport(this, "%s", text.c_str()); }

bool ftp_c_proto::open_active(uint32_t address, uint16_t port) {
  auto* data = new (std::nothrow) ftp_c_data(this, session(), address, port);
  if (!data) {
    ehreport(this, "system error. unable to create clientdata socket\n");
    return false;
  }
  register_beside(*this, data);
  // Linked at once, so that if the SSL end cannot be made, drop_data still finds and deletes this
  // one.
  data_link_.link(&data->control_link());
  // The header's second field is 0 for a connection opened by PORT and 1 for one opened by a 227
  // reply.
  auto* fwd = new (std::nothrow) ftp_c_fwd(this, session(), conid(0, 0, address, port));
  if (!fwd) {
    ehreport(this, "system error. unable to create clientfwd socket\n");
    return false;
  }
  register_beside(*this, fwd);
  ssl_data_link_.link(&fwd->control_link());
  data->link_partner(fwd);
  record_connection(session(), pipe_record::client_direction, data, fwd);
  return true;
}

bool ftp_c_proto::open_passive(uint32_t address, uint16_t port, uint16_t& listener_port) {
  uint32_t local = 0, client = 0;
  if (!control_addresses(local, client)) return false;
  // The listener gets the control connection's own local address, which the client already
  // reaches, and the client's address as the expected peer.
  auto* listener = open_rendezvous<ftp_c_accept>(
      *this, "system error. unable to create clientaccept socket\n", this, session(), local,
      client);
  if (!listener) return false;
  listener_link_.link(&listener->control_link());
  auto* fwd = new (std::nothrow) ftp_c_fwd(this, session(), conid(0, 1, address, port));
  if (!fwd) {
    ehreport(this, "system error. unable to create clientfwd socket\n");
    return false;
  }
  register_beside(*this, fwd);
  ssl_data_link_.link(&fwd->control_link());
  listener->link_partner(fwd);
  record_connection(session(), pipe_record::client_direction, listener, fwd);
  // Set only on success: every return of false leaves the caller's value as it was.
  listener_port = listener->port();
  return true;
}

}  // namespace zub
