// The client-mode control end of an FTP session: the FTP client's control connection, whose
// lines it reads in both directions (see ftp_control.h) and judges by the client-mode rules
// (ftp_rules.h). A PORT makes it connect a data end to the FTP client's data listener; the
// final 227 reply to a PASV the client sent makes it open a rendezvous listener for the FTP
// client and hand the client a reply that names it. Either way an SSL data end to the
// server-mode agent carries the data connection, with a connection header that names the
// address and port of the command or reply. The control end owns these data objects: a new
// PORT or 227, or its own end, lets them go (a transfer still under way is cut).
#pragma once

#include "iolib/relationship.h"
#include "protocols/ftp_control.h"
#include "protocols/ftp_rules.h"

namespace zub {

class ftp_c_accept;
class ftp_c_data;
class ftp_c_fwd;

class ftp_c_proto : public ftp_control, private ftp_client_ends {
 public:
  ftp_c_proto(const ehstub* creator, int accepted, connection_data* session);
  ~ftp_c_proto() override;

  // 1 to go on, -1 to close the control end.
  int scan_commands() { return scan_own_lines(); }
  int scan_replies() { return scan_partner_lines(); }
  // Lets the current data objects go.
  void drop_data() override;

  relationship<ftp_c_proto, ftp_c_accept>& listener_link() { return listener_link_; }
  relationship<ftp_c_proto, ftp_c_data>& data_link() { return data_link_; }
  relationship<ftp_c_proto, ftp_c_fwd>& ssl_data_link() { return ssl_data_link_; }

 protected:
  int take_own_line(std::string_view command) override;
  int take_partner_line(std::string_view reply) override;

 private:
  bool to_client(std::string_view line) override;
  bool to_server(std::string_view line) override;
  bool control_addresses(uint32_t& local, uint32_t& peer) override {
    return ftp_control::control_addresses(local, peer);
  }
  bool carries_data() const override { return !shutting_down(); }
  void report(const std::string& text) override;
  bool open_active(uint32_t address, uint16_t port) override;
  bool open_passive(uint32_t address, uint16_t port, uint16_t& listener_port) override;

  relationship<ftp_c_proto, ftp_c_accept> listener_link_;
  relationship<ftp_c_proto, ftp_c_data> data_link_;
  relationship<ftp_c_proto, ftp_c_fwd> ssl_data_link_;
  ftp_client_rules rules_{*this};
};

}  // namespace zub
