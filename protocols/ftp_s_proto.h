// The server-mode control end of an FTP session: the connection to the FTP server, whose lines
// it reads in both directions. The final 227 reply to a PASV (ftp_replies.h) makes it connect
// a data end to the address the reply names and park it for the client-mode agent's SSL data
// end; the reply passes unchanged. A 227 reply that names another host than the FTP server
// (the control connection's peer) closes the control connection: the agent connects to
// nothing else. A PORT command makes it open a rendezvous listener for the FTP server and give
// the server a command that names that listener instead of the FTP client. The control end
// owns these data objects: a new PORT or 227, or its own end, deletes them.
//
// Whoever speaks to it as a client-mode agent meets the same rules as at the client-mode
// agent: it answers EPSV, EPRT, LPSV, LPRT and AUTH with "502 Command not implemented" and a
// command with a control character before its CR LF with "500 Control character inside a
// command refused"; none of them reaches the FTP server.
//
// A PASV goes to the FTP server only once the server has answered every command before it.
// A file name in a listing on the control connection (STAT of a folder) can hold a line that
// ends the listing's reply early in the eyes of the reply tracker, and a "227 " line behind
// it; a PASV sent while that listing still came would take that line for its answer, and the
// agent would connect where the file name says. Held back, the PASV meets that line while no
// command waits for an answer, and the line is text.
#pragma once

#include "iolib/relationship.h"
#include "protocols/ftp_control.h"
#include "protocols/ftp_replies.h"

namespace zub {

class ftp_s_accept;
class ftp_s_data;

class ftp_s_proto : public ftp_control {
 public:
  // Connects to the session's server and serverport.
  ftp_s_proto(const ehstub* creator, connection_data* session);
  ~ftp_s_proto() override;

  // 1 to go on, -1 to close the control end.
  int scan_replies() { return scan_own_lines(); }
  int scan_commands() { return scan_partner_lines(); }
  void drop_data();

  relationship<ftp_s_proto, ftp_s_accept>& listener_link() { return listener_link_; }
  relationship<ftp_s_proto, ftp_s_data>& data_link() { return data_link_; }

 protected:
  int take_own_line(std::string_view reply) override;
  int take_partner_line(std::string_view command) override;
  bool partner_line_waits() const override { return passive_held_ && replies_.waiting(); }

 private:
  int open_passive(std::string_view line);
  int open_active(std::string_view line);
  // Answers the client side itself.
  int refuse(std::string_view reply);

  relationship<ftp_s_proto, ftp_s_accept> listener_link_;
  relationship<ftp_s_proto, ftp_s_data> data_link_;
  ftp_reply_tracker replies_;
  bool passive_held_ = false;  // a PASV waits for the replies to the commands before it
};

}  // namespace zub
