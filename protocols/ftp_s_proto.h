// The server-mode control end of an FTP session: the connection to the FTP server, whose lines
// it reads in both directions (see ftp_control.h) and judges by the server-mode rules
// (ftp_rules.h). It never listens for the FTP server: a PORT goes to the server as a PASV,
// and the final 227 reply to it, as to a client's PASV, makes the control end connect a data
// end to the port the reply names on the FTP server's own address. The data end waits there,
// reading nothing, for the client-mode agent's SSL data end with the same connection header.
// The control end owns the data end: a new PORT or 227, or its own end, lets it go (a transfer
// still under way is cut).
//
// Whoever speaks to it as a client-mode agent meets the same rules as at the client-mode
// agent: the commands that agent answers itself are answered here too and never reach the
// FTP server.
#pragma once

#include "iolib/relationship.h"
#include "protocols/ftp_control.h"
#include "protocols/ftp_rules.h"

namespace zub {

class ftp_s_data;

class ftp_s_proto : public ftp_control, private ftp_server_ends {
 public:
  // Connects to the session's server and serverport.
  ftp_s_proto(const ehstub* creator, connection_data* session);
  ~ftp_s_proto() override;

  // 1 to go on, -1 to close the control end.
  int scan_replies() { return scan_own_lines(); }
  int scan_commands() { return scan_partner_lines(); }
  void drop_data() override;

  relationship<ftp_s_proto, ftp_s_data>& data_link() { return data_link_; }

 protected:
  int take_own_line(std::string_view reply) override;
  int take_partner_line(std::string_view command) override;
  bool partner_line_waits() const override { return rules_.commands_wait(); }

 private:
  bool to_client(std::string_view line) override;
  bool to_server(std::string_view line) override;
  bool control_addresses(uint32_t& local, uint32_t& peer) override {
    return ftp_control::control_addresses(local, peer);
  }
  bool carries_data() const override { return !shutting_down(); }
  void report(const std::string& text) override;
  bool connect_data(uint32_t address, uint16_t port, const conid& header) override;

  relationship<ftp_s_proto, ftp_s_data> data_link_;
  ftp_server_rules rules_{*this};
};

}  // namespace zub
