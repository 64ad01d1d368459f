// Which reply of the FTP server answers which command, as far as a control end needs to know:
// only the final reply to a PASV that went to the server may open a passive data connection.
// Every other line that starts with "227 " - one inside a multi-line reply (a file name in a
// STAT listing, say), one that no PASV asked for, a second one for the same PASV - is text.
//
// The server answers commands in the order they came, one final reply each; preliminary
// replies (1xx) come before the final one, and a multi-line reply ends at the line that
// starts with its code and a blank. Replies that come while no command waits (the greeting,
// a closing 421) answer nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace zub {

class ftp_reply_tracker {
 public:
  // A command went on to the FTP server; `passive` for PASV.
  void command_sent(bool passive);

  enum verdict {
    text,           // pass the line as it is
    passive_reply,  // the final 227 reply to a PASV: it names the server's data listener
  };
  // Examines one complete reply line (with its CR LF), in the order the server sent them.
  verdict take_line(std::string_view line);

  // True while a command sent has not had its final reply.
  bool waiting() const { return answered_ != sent_; }

  // At most this many PASV commands wait for their replies; the reply to an older one is text.
  static constexpr std::size_t max_waiting_passive = 64;

 private:
  void final_reply(std::string_view code, verdict& answer);

  std::uint64_t sent_ = 0;      // commands sent to the server
  std::uint64_t answered_ = 0;  // of them, those whose final reply came
  std::deque<std::uint64_t> passive_;  // the numbers of the PASV commands not yet answered
  std::string open_code_;       // the code of the multi-line reply being read, or empty
};

}  // namespace zub
