#include "protocols/ftp_s_proto.h"

#include <new>

#include "protocols/ftp_lines.h"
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
      data_link_(this) {
  if (is_valid()) start_connect_to_server();
}

ftp_s_proto::~ftp_s_proto() { drop_data(); }

void ftp_s_proto::drop_data() {
  release_data(data_link_);
  delete data_link_.partner(0);
}

int ftp_s_proto::take_own_line(std::string_view reply) {
  // Replies wait for the SSL partner (the control connection to the client-mode agent).
  if (!partner_end()) return 0;
  return rules_.take_reply(reply);
}

int ftp_s_proto::take_partner_line(std::string_view command) {
  return rules_.take_command(command);
}

bool ftp_s_proto::to_client(std::string_view line) {
  sslpairsocket* ssl = partner_end();
  // Without a partner nobody is left to tell.
  return !ssl || pass_line(ssl->output(), line) == 1;
}

bool ftp_s_proto::to_server(std::string_view line) { return pass_line(own_write(), line) == 1; }

void ftp_s_proto::report(const std::string& text) { ehreport(this, "%s", text.c_str()); }

bool ftp_s_proto::connect_data(uint32_t address, uint16_t port, const conid& header) {
  auto* data = new (std::nothrow) ftp_s_data(this, session(), address, port, header);
  if (!data) {
    ehreport(this, "system error. unable to create ftp_s_data socket\n");
    return false;
  }
  register_beside(*this, data);
  data_link_.link(&data->control_link());
  // The SSL data end of a PORT may have come first and wait; one of a PASV comes only once the
  // reply has passed this agent.
  const std::string subject = control_subject(*this);
  if (sslpairsocket* waiting = find_unpaired_sslpairsocket(header, subject)) {
    join_waiting_ends(*data, *waiting);
  } else {
    park_pairsocket(data, subject);
    record_connection(session(), pipe_record::server_direction, data, nullptr);
  }
  return true;
}

}  // namespace zub
