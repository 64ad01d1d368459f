// The cipher picker's list and its reading and writing of a session's cipher-list text.
//
// The picker offers the TLS 1.2 cipher suites this OpenSSL build can negotiate with the RSA
// keys the configuration holds, by their OpenSSL names: RSA, ECDHE and DHE key exchange with
// RSA signatures (a server-mode agent installs its Diffie-Hellman group for lists that name
// DHE or EDH, so a DHE suite alone can be agreed).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zub {

struct cipher_row {
  std::string name;  // the OpenSSL name, as stored in the cipher list
  std::string tag;   // shown after the name: the oldest protocol version that carries it
};

// The rows in the library's order of preference (computed once).
const std::vector<cipher_row>& picker_ciphers();

// What a cipher-list text selects: one flag per row, and the pieces that name no row (cipher
// strings such as "HIGH:!aNULL" or suites this build does not offer), kept as written.
struct cipher_selection {
  std::vector<bool> selected;
  std::vector<std::string> kept;
  bool operator==(const cipher_selection&) const = default;
};

// The text cut at every ":", blanks trimmed from both ends of each piece, empty pieces
// skipped; every row whose name equals a piece exactly is selected.
cipher_selection read_cipher_text(std::string_view text, const std::vector<cipher_row>& rows);

// The selected rows' names in row order, then the kept pieces, joined by ":".
std::string write_cipher_text(const cipher_selection& selection,
                              const std::vector<cipher_row>& rows);

}  // namespace zub
