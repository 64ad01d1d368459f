// The client-mode control end of an FTP session: the FTP client's control connection, whose
// lines it reads in both directions (see ftp_control.h). A PORT command makes it connect a
// data end to the FTP client's data listener; the final 227 reply to a PASV the client sent
// (ftp_replies.h) makes it open a rendezvous listener for the FTP client and hand the client a
// reply that names it; any other 227 line passes as text. Either way an SSL data end to
// the server-mode agent carries the data connection, with a connection header that names the
// address and port of the command or reply. The control end owns these data objects: a new
// PORT or 227, or its own end, deletes them.
//
// Its own replies to the FTP client: "500 PORT address refused" for a PORT that names another
// host than the FTP client's (no FTP bounce through the agent); "502 Command not implemented"
// for EPSV, EPRT, LPSV and LPRT, whose addresses the agents do not carry (the clients then fall
// back to PASV and PORT), and for AUTH, whose TLS the agents cannot read (the clients then go
// on in plain text or stop at once instead of hanging); "500 Control character inside a
// command refused" for a command with a CR, LF, NUL, TAB or other control character before
// its CR LF, which a server might take as two commands, the second one unexamined.
#pragma once

#include "iolib/relationship.h"
#include "protocols/ftp_control.h"
#include "protocols/ftp_replies.h"

namespace zub {

class ftp_c_accept;
class ftp_c_data;
class ftp_c_fwd;

class ftp_c_proto : public ftp_control {
 public:
  ftp_c_proto(const ehstub* creator, int accepted, connection_data* session);
  ~ftp_c_proto() override;

  // 1 to go on, -1 to close the control end.
  int scan_commands() { return scan_own_lines(); }
  int scan_replies() { return scan_partner_lines(); }
  // Deletes the current data objects.
  void drop_data();

  relationship<ftp_c_proto, ftp_c_accept>& listener_link() { return listener_link_; }
  relationship<ftp_c_proto, ftp_c_data>& data_link() { return data_link_; }
  relationship<ftp_c_proto, ftp_c_fwd>& ssl_data_link() { return ssl_data_link_; }

 protected:
  int take_own_line(std::string_view command) override;
  int take_partner_line(std::string_view reply) override;

 private:
  int open_active(std::string_view line);
  int open_passive(std::string_view line);

  relationship<ftp_c_proto, ftp_c_accept> listener_link_;
  relationship<ftp_c_proto, ftp_c_data> data_link_;
  relationship<ftp_c_proto, ftp_c_fwd> ssl_data_link_;
  ftp_reply_tracker replies_;
};

}  // namespace zub
