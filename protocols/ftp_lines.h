// The lines of an FTP control connection as the FTP module reads them: cutting a buffer into
// CR LF lines of bounded length, telling the lines that start a data connection from the
// others, and the six numbers of PORT commands and 227 replies. Plain functions over bytes,
// so that both agents' control ends share them and tables of cases test them without sockets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "iolib/eh.h"
#include "iolib/rwbuf.h"

namespace zub {

// The longest line, without its CR LF, that a control end carries. A longer one closes the
// control connection: no buffer grows without bound waiting for a CR LF that never comes.
inline constexpr int max_ftp_line = 8192;

// The first line at the front of some bytes: `length` counts its CR LF.
struct ftp_line_cut {
  enum state_type { incomplete, complete, too_long };
  state_type state = incomplete;
  int length = 0;
};
ftp_line_cut cut_ftp_line(const char* data, int n);

// What a command from the FTP client asks for.
enum class ftp_command {
  other,
  port,              // "PORT " (any case): the client's data listener
  passive,           // PASV: its final 227 reply names the server's data listener
  extended_address,  // EPSV, EPRT, LPSV, LPRT: addresses the agents cannot carry
  // AUTH: a TLS handshake on the control connection would hide every later line from the
  // agents, and its bytes hold no CR LF, so the session would hang.
  security_exchange,
  // STAT with an argument: the server would list a folder over the control connection, inside
  // one reply. File names are whatever users of the FTP server made them, and a name can hold
  // a line break and behind it a line that ends that reply and then one that looks like the
  // answer to the next command (a "227 " line naming any address); servers such as pyftpdlib
  // write names as they are. No reader of the replies can tell such a line from the server's
  // own, so the listing is never asked for: clients list over a data connection (LIST).
  // STAT alone, the session's status, holds no names and passes. pyftpdlib takes any verb
  // that it does not know and that ends in STAT for STAT (so that Telnet bytes in front of it
  // do not matter), so such a verb counts as STAT here too.
  control_listing,
  // A verb that is not made of ASCII letters and digits (behind the Telnet commands that may
  // come first): no FTP command is, and servers read such verbs in ways of their own
  // (pyftpdlib upper-cases the verb as Unicode text, which makes the UTF-8 of a long s an
  // "S"), so the command behind it is not the one the agents would judge.
  malformed_verb,
  // A control character (CR, LF, NUL, TAB or any other below a blank) before the CR LF:
  // many FTP servers end a command at a bare LF or CR, or read a TAB as a blank, so the text
  // behind it would reach the server as a command of its own, or in a form, that no agent
  // examined (a PORT to any address, say).
  control_character,
};
ftp_command classify_ftp_command(std::string_view line);

// True for a "227 " line (the blank matters: "227-" lines of a multi-line reply are others).
// Whether it answers a PASV is for ftp_reply_tracker to say.
bool is_passive_reply(std::string_view line);

// The prefixes of the lines that start a data connection.
inline constexpr std::string_view port_prefix = "PORT ";
inline constexpr std::string_view passive_prefix = "227 ";
// The command the server-mode agent sends in place of a PORT.
inline constexpr std::string_view passive_command = "PASV\r\n";

// The text between the first `prefix_length` characters of a complete line and its CR LF.
std::string_view ftp_line_argument(std::string_view line, std::size_t prefix_length);

// Parses the six numbers h1,h2,h3,h4,p1,p2 that follow the first digit of the text: the address
// h1.h2.h3.h4 and the port p1*256+p2, both in host byte order. Answers 0 on success, 1 when the
// text does not hold six comma-separated numbers, or a number above 255 or of more than three
// digits. An empty number between two commas counts as 0.
int parse_hostport(const char* text, int length, uint32_t& address, uint16_t& port);
// "h1,h2,h3,h4,p1,p2" for an address and port in host byte order.
std::string format_hostport(uint32_t address, uint16_t port);

// The replies an agent gives the FTP client itself, in place of the server's.
inline constexpr std::string_view port_refused_reply = "500 PORT address refused\r\n";
inline constexpr std::string_view not_implemented_reply = "502 Command not implemented\r\n";
inline constexpr std::string_view control_character_reply =
    "500 Control character inside a command refused\r\n";
inline constexpr std::string_view port_accepted_reply = "200 PORT command successful\r\n";
inline constexpr std::string_view control_listing_reply =
    "504 Command not implemented for that parameter\r\n";
inline constexpr std::string_view malformed_verb_reply = "500 Command not understood\r\n";

// Appends bytes to a buffer; false when it had no room.
bool append_bytes(rwbuf& to, std::string_view bytes);

// Takes the complete lines at the front of `from`, one at a time: `on_line` gets each line with
// its CR LF and answers 1 (the line is used up: drop it and go on), 0 (stop; the line stays)
// or -1 (close the control connection). A line longer than max_ftp_line reports `too_long`
// and answers -1. Answers 1 when it stopped for want of a complete line or on `on_line`'s 0.
template <class OnLine>
int scan_ftp_lines(rwbuf& from, const ehstub* reporter, const char* too_long, OnLine on_line) {
  for (;;) {
    int length = 0;
    const char* data = from.data(length);
    if (!data || length == 0) return 1;
    const ftp_line_cut cut = cut_ftp_line(data, length);
    if (cut.state == ftp_line_cut::too_long) {
      ehreport(reporter, "%s", too_long);
      return -1;
    }
    if (cut.state == ftp_line_cut::incomplete) return 1;
    const int answer = on_line(std::string_view(data, static_cast<std::size_t>(cut.length)));
    if (answer != 1) return answer == 0 ? 1 : -1;
    if (!from.consume(cut.length)) return -1;
  }
}

}  // namespace zub
