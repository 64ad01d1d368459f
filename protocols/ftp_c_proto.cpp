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

ftp_c_proto::~ftp_c_proto() { drop_data(); }

void ftp_c_proto::drop_data() {
  delete listener_link_.partner(0);
  delete data_link_.partner(0);
  delete ssl_data_link_.partner(0);
}

int ftp_c_proto::take_own_line(std::string_view command) {
  sslpairsocket* ssl = partner_end();
  if (!ssl) return 0;
  const ftp_command kind = classify_ftp_command(command);
  switch (kind) {
    case ftp_command::extended_address:
    case ftp_command::security_exchange:
      return pass_line(own_write(), not_implemented_reply);
    case ftp_command::control_character:
      return pass_line(own_write(), control_character_reply);
    case ftp_command::port:
      return open_active(command);
    case ftp_command::passive:
    case ftp_command::other:
      break;
  }
  replies_.command_sent(kind == ftp_command::passive);
  return pass_line(ssl->output(), command);
}

int ftp_c_proto::take_partner_line(std::string_view reply) {
  if (replies_.take_line(reply) != ftp_reply_tracker::passive_reply)
    return pass_line(own_write(), reply);
  // Without a control connection to the server side there is no data connection to offer.
  if (shutting_down()) return 1;
  return open_passive(reply);
}

int ftp_c_proto::open_active(std::string_view line) {
  uint32_t address = 0;
  uint16_t port = 0;
  if (!ftp_line_hostport(line, port_prefix.size(), address, port)) {
    ehreport(this, "unable to decode PORT command parameters\n");
    return -1;
  }
  uint32_t local = 0, client = 0;
  if (!control_addresses(local, client)) return -1;
  // The agent connects only to the FTP client's own data listener.
  if (address != client) return pass_line(own_write(), port_refused_reply);

  drop_data();
  auto* data = new (std::nothrow) ftp_c_data(this, session(), address, port);
  if (!data) {
    ehreport(this, "system error. unable to create clientdata socket\n");
    return -1;
  }
  register_beside(*this, data);
  data_link_.link(&data->control_link());
  auto* fwd = new (std::nothrow) ftp_c_fwd(this, session(), conid(0, 0, address, port));
  if (!fwd) {
    ehreport(this, "system error. unable to create clientfwd socket\n");
    return -1;
  }
  register_beside(*this, fwd);
  ssl_data_link_.link(&fwd->control_link());
  data->link_partner(fwd);
  record_connection(session(), pipe_record::client_direction, data, fwd);
  replies_.command_sent(false);
  return pass_line(partner_end()->output(), line);
}

int ftp_c_proto::open_passive(std::string_view line) {
  uint32_t address = 0;
  uint16_t port = 0;
  if (!ftp_line_hostport(line, passive_prefix.size(), address, port)) {
    ehreport(this, "unable to decode 227 response parameters\n");
    return -1;
  }
  uint32_t local = 0, client = 0;
  if (!control_addresses(local, client)) return -1;

  drop_data();
  auto* listener = open_rendezvous<ftp_c_accept>(
      *this, "system error. unable to create clientaccept socket\n", this, session(), local,
      client);
  if (!listener) return -1;
  listener_link_.link(&listener->control_link());
  auto* fwd = new (std::nothrow) ftp_c_fwd(this, session(), conid(0, 1, address, port));
  if (!fwd) {
    ehreport(this, "system error. unable to create clientfwd socket\n");
    return -1;
  }
  register_beside(*this, fwd);
  ssl_data_link_.link(&fwd->control_link());
  listener->link_partner(fwd);
  record_connection(session(), pipe_record::client_direction, listener, fwd);
  return pass_line(own_write(), "227 " + format_hostport(local, listener->port()) + "\r\n");
}

}  // namespace zub
