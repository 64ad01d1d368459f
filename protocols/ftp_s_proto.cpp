#include "protocols/ftp_s_proto.h"

#include <new>

#include "protocols/ftp_lines.h"
#include "protocols/ftp_s_accept.h"
#include "protocols/ftp_s_data.h"
#include "protocols/rendezvous.h"
#include "tunnel/connection_data.h"
#include "tunnel/pipe_record.h"
#include "tunnel/sslpairsocket.h"

namespace zub {

namespace {

const ftp_control_texts server_texts = {
    "connection broken. can't read from ftp_s_proto socket\n",
    "connection broken. unable to write to ftp_s_proto socket\n",
    "FTP reply line longer than 8192 bytes\n",
    "FTP command line longer than 8192 bytes\n",
};

}  // namespace

ftp_s_proto::ftp_s_proto(const ehstub* creator, connection_data* session)
    : ehstub(creator),
      sockettype(kind::ftp_server),
      ftp_control(creator, session, server_texts),
      listener_link_(this),
      data_link_(this) {
  if (is_valid()) start_connect_to_server();
}

ftp_s_proto::~ftp_s_proto() { drop_data(); }

void ftp_s_proto::drop_data() {
  delete listener_link_.partner(0);
  delete data_link_.partner(0);
}

int ftp_s_proto::take_own_line(std::string_view reply) {
  sslpairsocket* ssl = partner_end();
  if (!ssl) return 0;
  if (replies_.take_line(reply) == ftp_reply_tracker::passive_reply &&
      open_passive(reply) == -1)
    return -1;
  return pass_line(ssl->output(), reply);
}

int ftp_s_proto::take_partner_line(std::string_view command) {
  const ftp_command kind = classify_ftp_command(command);
  switch (kind) {
    case ftp_command::extended_address:
    case ftp_command::security_exchange:
      return refuse(not_implemented_reply);
    case ftp_command::control_character:
      return refuse(control_character_reply);
    case ftp_command::port:
      // Without a control connection to the client side there is no data connection to carry.
      if (shutting_down()) return 1;
      return open_active(command);
    case ftp_command::passive:
      // Without a control connection to the client side there is no data connection to carry.
      if (shutting_down()) return 1;
      passive_held_ = replies_.waiting();
      if (passive_held_) return 0;
      break;
    case ftp_command::other:
      break;
  }
  replies_.command_sent(kind == ftp_command::passive);
  return pass_line(own_write(), command);
}

int ftp_s_proto::refuse(std::string_view reply) {
  sslpairsocket* ssl = partner_end();
  // Without a partner nobody is left to tell.
  return ssl ? pass_line(ssl->output(), reply) : 1;
}

int ftp_s_proto::open_passive(std::string_view line) {
  uint32_t address = 0;
  uint16_t port = 0;
  if (!ftp_line_hostport(line, passive_prefix.size(), address, port)) {
    ehreport(this, "unable to decode 227 answer parameters\n");
    return -1;
  }
  // The agent connects only to the FTP server's own data listener.
  uint32_t local = 0, server = 0;
  if (!control_addresses(local, server)) return -1;
  if (address != server) {
    ehreport(this, "227 answer names another host than the FTP server\n");
    return -1;
  }
  drop_data();
  const conid header(0, 1, address, port);
  auto* data = new (std::nothrow) ftp_s_data(this, session(), address, port, header);
  if (!data) {
    ehreport(this, "system error. unable to create ftp_s_data socket\n");
    return -1;
  }
  register_beside(*this, data);
  data_link_.link(&data->control_link());
  park_pairsocket(data, control_subject(*this));
  record_connection(session(), pipe_record::server_direction, data, nullptr);
  return 1;
}

int ftp_s_proto::open_active(std::string_view line) {
  uint32_t address = 0;
  uint16_t port = 0;
  if (!ftp_line_hostport(line, port_prefix.size(), address, port)) {
    ehreport(this, "unable to decode PORT command parameters\n");
    return -1;
  }
  uint32_t local = 0, server = 0;
  if (!control_addresses(local, server)) return -1;

  drop_data();
  const conid header(0, 0, address, port);
  auto* listener = open_rendezvous<ftp_s_accept>(
      *this, "system error. unable to create ftp_s_accept socket\n", this, session(), local,
      server, header);
  if (!listener) return -1;
  listener_link_.link(&listener->control_link());
  const std::string subject = control_subject(*this);
  if (sslpairsocket* waiting = find_unpaired_sslpairsocket(header, subject)) {
    join_waiting_ends(*listener, *waiting);
  } else {
    park_pairsocket(listener, subject);
    record_connection(session(), pipe_record::server_direction, listener, nullptr);
  }
  replies_.command_sent(false);
  return pass_line(own_write(), "PORT " + format_hostport(local, listener->port()) + "\r\n");
}

}  // namespace zub
