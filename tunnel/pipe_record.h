// One live tunnelled connection as the connection log and the status pipe show it: its two
// ends, its session and the direction in which the agent works. Every text is built afresh
// from what the ends know, with "N/A" for whatever is not known (yet).
//
// A connection is done when both of its ends are. The end that goes first while its partner
// still delivers what it holds leaves what it knew with the record (`keep_departed`), so that
// the DISCONNECT line, written when the partner is done, counts every byte of both ends.
#pragma once

#include <cstdint>
#include <string>

#include "iolib/relationship.h"

namespace zub {

class connection_data;
class pairsocket;
class sslpairsocket;

class pipe_record : public relationship<pipe_record, void>,
                    public relationship<pipe_record, pairsocket>,
                    public relationship<pipe_record, sslpairsocket> {
 public:
  // Direction 1: made by a server-mode agent (the client program is behind the SSL end);
  // 0: made by a client-mode agent (the client program is on the plain end).
  static constexpr int server_direction = 1;
  static constexpr int client_direction = 0;

  // Takes the next id of the process and links itself into the session's live records.
  pipe_record(int direction, connection_data* session);
  ~pipe_record() override;
  pipe_record(const pipe_record&) = delete;
  pipe_record& operator=(const pipe_record&) = delete;

  void link_plain(pairsocket* end);
  void link_ssl(sslpairsocket* end);
  pairsocket* plain_end() const;
  sslpairsocket* ssl_end() const;
  // The end goes while its partner drains: the record keeps the end's addresses, kind,
  // cipher, subject, age and count and lets go of it.
  void keep_departed(pairsocket& end);
  void keep_departed(sslpairsocket& end);

  int id() const { return id_; }
  int direction() const { return direction_; }
  const std::string& session_name() const { return session_name_; }
  connection_data* session() const { return session_; }

  std::string type_text() const;
  std::string client_text() const;
  std::string server_text() const;
  std::string cipher_text() const;
  std::string dname_text() const;
  std::string seconds_text() const;
  std::string bytes_in_text() const;
  std::string bytes_out_text() const;

  // The log lines of the record.
  std::string connect_line() const;
  std::string disconnect_line() const;
  // The warning that the connection was cut, and why ("reading from the client: Connection
  // reset by peer"), with the session, both addresses and the bytes carried so far.
  std::string cut_line(const std::string& reason) const;
  // A connect event writes a line unless both addresses are known while the handshake has
  // not ended yet: that line would add nothing to the first one and miss the cipher.
  bool connect_line_due() const;

 private:
  // What a departed end left: the texts as they stood and the counters as they ended.
  struct departed_end {
    bool gone = false;
    std::string address;
    std::string kind;     // plain end
    std::string cipher;   // SSL end
    std::string subject;  // SSL end
    std::int64_t created = 0;  // program clock
    std::int64_t written = 0;
  };

  std::string plain_address() const;
  std::string ssl_address() const;

  int direction_;
  connection_data* session_;  // not owned
  int id_;
  std::string session_name_;
  departed_end plain_gone_;
  departed_end ssl_gone_;
};

}  // namespace zub
