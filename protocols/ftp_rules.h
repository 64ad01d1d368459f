// The rules of an FTP control connection as each agent applies them, line by line, free of
// sockets: which commands an agent answers itself, which reply answers which command
// (ftp_replies.h), and which lines open a data connection. A control end feeds its lines to
// its rules and does what they ask through the ends interface it implements; a fuzz target
// feeds both sides' rules the same way.
//
// Both agents answer these commands themselves, in their turn, and never pass them on:
// EPSV, EPRT, LPSV and LPRT ("502 Command not implemented": the agents carry only the
// addresses of PASV and PORT, and the clients fall back to them), AUTH (the same: a TLS
// handshake on the control connection would hide every later line), STAT with an argument
// ("504 Command not implemented for that parameter": see ftp_lines.h) and a command with a
// control character before its CR LF ("500 Control character inside a command refused").
//
// Client-mode side: a PORT that names the FTP client's own address makes the control end
// connect a data end to it and open an SSL data end whose header names the PORT's address and
// port; the PORT then goes on unchanged. A PORT that names another host is answered "500 PORT
// address refused" (no FTP bounce through the agents). The final 227 reply to a client's PASV
// makes the control end open a rendezvous listener for the FTP client and an SSL data end whose
// header names the reply's address and port; the client gets a 227 reply that names the
// listener.
//
// Server-mode side: the agent never listens for the FTP server. A PORT becomes a PASV to the
// server; its final 227 reply makes the control end connect a data end to the port it names
// and wait there for the client-mode agent's SSL data end with the PORT's header (0, 0, the
// PORT's address and port), and the client gets "200 PORT command successful"; any other final
// reply reaches the client as a refusal of the PORT. The final 227 reply to a client's PASV
// makes the control end connect a data end the same way, waiting under the header (0, 1, the
// reply's address and port), and passes unchanged. The agent connects to the FTP server's own
// address (the control connection's peer) whatever host the reply names: a server behind NAT
// announces its outside address there. The first such reply on a control connection is logged
// with a WAR line that names the announced address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocols/ftp_replies.h"
#include "tunnel/conid.h"

namespace zub {

// What a control end does on its rules' word.
class ftp_control_ends {
 public:
  // A whole line toward the FTP client or toward the FTP server; false when no room was left.
  virtual bool to_client(std::string_view line) = 0;
  virtual bool to_server(std::string_view line) = 0;
  // The control connection's own address and its peer's (the FTP client or the FTP server),
  // host byte order; false after a report.
  virtual bool control_addresses(uint32_t& local, uint32_t& peer) = 0;
  // False once the other agent's end of the control connection is gone: no data connection
  // can be carried any more, and the lines that would open one are dropped.
  virtual bool carries_data() const = 0;
  // Deletes the data objects of the latest PORT or PASV.
  virtual void drop_data() = 0;
  virtual void report(const std::string& text) = 0;

 protected:
  ~ftp_control_ends() = default;
};

// The client-mode control end's data objects. Each answers false after a report when they
// could not be made; the control connection then closes.
class ftp_client_ends : public ftp_control_ends {
 public:
  // A data end connecting to the FTP client's data listener and an SSL data end with the
  // header (0, 0, address, port).
  virtual bool open_active(uint32_t address, uint16_t port) = 0;
  // A rendezvous listener for the FTP client and an SSL data end with the header (0, 1,
  // address, port); `listener_port` is the listener's.
  virtual bool open_passive(uint32_t address, uint16_t port, uint16_t& listener_port) = 0;

 protected:
  ~ftp_client_ends() = default;
};

// The server-mode control end's data object.
class ftp_server_ends : public ftp_control_ends {
 public:
  // A data end connecting to the FTP server at `address`:`port`, waiting for the SSL data end
  // with `header`; false after a report.
  virtual bool connect_data(uint32_t address, uint16_t port, const conid& header) = 0;

 protected:
  ~ftp_server_ends() = default;
};

class ftp_rules {
 public:
  virtual ~ftp_rules() = default;

  // A command from the FTP client's side, a reply from the FTP server's side: each a whole
  // line with its CR LF. Each answers 1 (the line is used up), 0 (keep it for later: as many
  // commands wait for replies as are kept) or -1 (close the control connection).
  int take_command(std::string_view line);
  int take_reply(std::string_view line);

  // True while a command would have to wait for replies before it is taken.
  bool commands_wait() const { return replies_.full(); }

 protected:
  explicit ftp_rules(ftp_control_ends& ends) : ends_(ends) {}

  // Each side's PORT, and what it makes of a reply the tracker has judged; 1 or -1.
  virtual int take_port(std::string_view line) = 0;
  virtual int take_judged_reply(std::string_view line, const ftp_reply_tracker::verdict& v) = 0;

  // Sends the command to the server, where it waits for a reply of the given kind.
  int send(std::string_view line, ftp_reply_tracker::awaits what, uint32_t port_address = 0,
           uint16_t port_port = 0);
  int pass_to_client(std::string_view line);
  void answer_here(std::string_view reply) { replies_.answer_here(reply); }
  // The six numbers of a PORT or 227 line; false after a report with `failure`.
  bool numbers_of(std::string_view line, std::size_t prefix_length, const char* failure,
                  uint32_t& address, uint16_t& port);

  ftp_control_ends& ends() { return ends_; }

 private:
  // Writes the agent's own replies that have become due; -1 when no room was left.
  int send_due_replies();

  ftp_control_ends& ends_;
  ftp_reply_tracker replies_;
};

class ftp_client_rules : public ftp_rules {
 public:
  explicit ftp_client_rules(ftp_client_ends& ends) : ftp_rules(ends), ends_(ends) {}

 protected:
  int take_port(std::string_view line) override;
  int take_judged_reply(std::string_view line, const ftp_reply_tracker::verdict& v) override;

 private:
  int open_passive(std::string_view line);

  ftp_client_ends& ends_;
};

class ftp_server_rules : public ftp_rules {
 public:
  explicit ftp_server_rules(ftp_server_ends& ends) : ftp_rules(ends), ends_(ends) {}

 protected:
  int take_port(std::string_view line) override;
  int take_judged_reply(std::string_view line, const ftp_reply_tracker::verdict& v) override;

 private:
  // Connects the data end for a final 227 reply (a client's PASV or the agent's own); 1 or -1.
  int connect_for(std::string_view line, const ftp_reply_tracker::verdict& v);
  // The FTP server's own address for the address its reply names; false after a report.
  bool data_target(uint32_t announced, uint32_t& target);

  ftp_server_ends& ends_;
  bool announced_other_host_ = false;  // the WAR line for it has been written
};

// What the FTP client gets for its PORT when the final reply to the PASV that stood for it was
// not a 227: the server's own refusal (4xx or 5xx) as it is, so that the client reads it as
// the server meant it (lftp, say, retries after a 4xx and turns to passive mode after a 5xx);
// any other reply, which opened nothing, as "425 Can't open data connection" with its text.
std::string refusal_of_port(std::string_view reply);

}  // namespace zub
