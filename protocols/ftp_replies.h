// Which reply of the FTP server answers which command, and when a reply that an agent gives
// itself is due.
//
// The server answers the commands in the order it read them, one final reply each; preliminary
// replies (1xx) come before the final one. A multi-line reply (first line "xyz-") ends at the
// line that begins with its own code and a blank, and every line between is text, whatever it
// looks like. The first reply on a connection is the server's greeting: it answers no command,
// also when commands were sent before it came. A reply that begins while no command waits (a
// closing 421) answers nothing.
//
// Only the final reply to a PASV that went to the server opens a passive data connection, and
// only the final reply to the PASV that the server-mode agent sends in place of a PORT decides
// that PORT: every other line that starts with "227 " - inside a multi-line reply, answering
// another command or none - is text.
//
// A command that an agent answers itself is answered in its turn: its reply waits until every
// command before it has had its final reply, so that a client that sends several commands at
// once still pairs each reply with its command.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace zub {

class ftp_reply_tracker {
 public:
  ftp_reply_tracker();

  // What a command that went on to the FTP server waits for.
  enum class awaits {
    reply,            // its reply passes as text
    passive,          // a client's PASV: its final 227 names the server's data listener
    passive_for_port  // the PASV an agent sent in place of a PORT: the agent answers the PORT
  };
  // A command went on to the server; for `passive_for_port`, the address and port of the PORT
  // it stands for.
  void command_sent(awaits what, uint32_t port_address = 0, uint16_t port_port = 0);
  // A command the agent answers itself with `reply` (a whole line with its CR LF).
  void answer_here(std::string_view reply);

  struct verdict {
    enum kind_type {
      text,           // pass the line as it is
      passive_reply,  // the final 227 reply to a client's PASV
      hidden,         // a line of the reply to an agent's own PASV: nobody else sees it
      port_accepted,  // the final 227 reply to an agent's own PASV
      port_refused,   // any other final reply to it
    };
    kind_type kind = text;
    uint32_t port_address = 0;  // for port_accepted and port_refused: the PORT's address
    uint16_t port_port = 0;     // and port
  };
  // Examines one complete reply line (with its CR LF), in the order the server sent them.
  verdict take_line(std::string_view line);

  // The agent's own reply that is due now, if there is one: it is taken out and answers true.
  bool take_own_reply(std::string& reply);

  // True while as many commands wait for their replies as the tracker keeps: the control end
  // then takes no further command until replies have come.
  bool full() const { return waiting_.size() >= max_waiting; }
  static constexpr std::size_t max_waiting = 1024;

 private:
  struct entry {
    enum kind_type { greeting, reply, passive, passive_for_port, own_reply };
    kind_type kind;
    std::string own_text;  // own_reply
    uint32_t port_address = 0;
    uint16_t port_port = 0;
  };
  verdict line_of_reply(bool final, std::string_view code);

  std::deque<entry> waiting_;  // the oldest first; the greeting until it has come
  std::string open_code_;      // the code of the multi-line reply being read, or empty
  bool open_answers_ = false;  // the reply being read answers the oldest waiting entry
};

}  // namespace zub
