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
#pragma once

#include <string>

namespace zub {

namespace tds_login {
inline constexpr int packet_type = 2;  // the first byte of a TDS 4.2/5.0 login packet
inline constexpr int examined_bytes = 512;
inline constexpr int name_offset = 39;
inline constexpr int name_field = 30;
inline constexpr int name_length_offset = 69;
inline constexpr int length_offset = 2;  // the packet length, two bytes, big-endian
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

// The text with every byte outside printable ASCII written as \xNN, and backslash and double
// quote escaped, so that a name a client sent cannot forge or garble a log line.
std::string printable_text(const std::string& text);

}  // namespace zub
