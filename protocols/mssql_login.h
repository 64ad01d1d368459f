// The login mapping of an MS SQL connection (TDS 4.2 and 5.0): the user name in the client's
// login packet is replaced by the name the partner list maps the client agent's certificate
// to, so the SQL server sees that user whatever the client program sent.
//
// The login packet is the client's first packet (packet type 2 in its first byte). Of its
// first 512 bytes, the 30 bytes at offset 39 hold the user name padded with zero bytes and
// the byte at offset 69 its length; the mapping rewrites exactly these 31 bytes and leaves
// every other byte as it was. Any other first packet (a TDS 7 login, a pre-login) carries its
// user name elsewhere and is refused: forwarding it would let the client pick its own user.
//
// Those offsets hold the user name only when the login record follows the first packet's
// 8-byte header without a break, so the first packet's length (bytes 2-3, big-endian) must
// reach past offset 69. A shorter first packet (header-only packets before the record, say)
// would move the record further on, the rewrite would hit another field and the server would
// read the client's own user name: it is refused before any byte reaches the server.
//
// The login record may go on in further login packets, up to the one whose status byte (byte
// 1) has the last-packet bit; they continue the record and carry no user name. A login packet
// after that one would be a login record of its own, which the server would read with the
// client's own user name, so the stream is followed packet by packet for as long as the
// connection lasts: such a packet, or any other packet inside the login record, closes the
// connection before a byte of it reaches the server.
#pragma once

#include <cstdint>
#include <string>

#include "iolib/rwbuf.h"

namespace zub {

namespace tds_login {
inline constexpr int packet_type = 2;  // the first byte of a TDS 4.2/5.0 login packet
inline constexpr int examined_bytes = 512;
inline constexpr int name_offset = 39;
inline constexpr int name_field = 30;
inline constexpr int name_length_offset = 69;
inline constexpr int status_offset = 1;
inline constexpr int last_packet_bit = 0x01;  // in the status byte: the message ends here
inline constexpr int length_offset = 2;  // the packet length, two bytes, big-endian
inline constexpr int header_size = 8;
// The shortest first packet whose own bytes hold the whole name field and its length.
inline constexpr int least_first_packet = name_length_offset + 1;
}  // namespace tds_login

struct tds_login_verdict {
  enum action { wait, pass, refuse };
  action what = wait;
  // refuse: the reason; pass: a warning when the client sent another user name, else empty.
  std::string message;
};

// Examines the first `length` bytes a client sent on a connection. `mapped_name` is null when
// the connection has no SSL partner. On pass the name has been written into `data`; on wait
// nothing may reach the server yet.
tds_login_verdict map_tds_login(unsigned char* data, int length, const std::string* mapped_name);

// The client's stream of one connection, packet by packet: the login packet is mapped with
// map_tds_login, and every later packet header is judged before any byte of its packet
// passes.
class tds_login_filter {
 public:
  struct verdict {
    bool close = false;
    // close: the reason; otherwise a warning to log (another user name), or empty.
    std::string message;
  };

  // Moves what may pass from the front of `input` to the end of `output`; a packet header
  // that has not fully arrived waits. `mapped_name` is null when the connection has no SSL
  // partner.
  verdict run(rwbuf& input, rwbuf& output, const std::string* mapped_name);

 private:
  enum class login { not_mapped, open, complete };
  // Judges the packet header at `header`; empty when it may pass, else the reason.
  std::string judge_header(const unsigned char* header);

  login login_ = login::not_mapped;
  std::uint32_t packet_left_ = 0;  // bytes of the current packet still to pass
};

// The text with every byte outside printable ASCII written as \xNN, and backslash and double
// quote escaped, so that a name a client sent cannot forge or garble a log line.
std::string printable_text(const std::string& text);

}  // namespace zub
