// Matching a peer certificate's subject against a session's partner list, and the address
// test that a server-mode agent applies to the entry that matched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zub {

// The outcome of a walk over the partner list.
struct partner_verdict {
  int verdict = 0;           // 0 = allow, -1 = deny
  std::string mapped_name;   // mapped name of the entry that matched, empty without one
  uint32_t address = 0;      // expected peer address, network byte order
  uint32_t netmask = 0;      // network byte order; 0 means "any address"
};

// Walks the entries (each "pattern[\tmapped[\taddress[\tnetmask]]]") in order. An empty list
// allows every subject. Otherwise a subject is denied unless an entry allows it: a leading '!'
// makes an entry denying, a trailing '*' makes its pattern a prefix (the longest prefix wins,
// the earlier of two of the same length), and an exact pattern ends the walk.
partner_verdict match_partner(const std::vector<std::string>& entries, std::string_view subject);

// True when the peer's address (network byte order) lies in the verdict's network.
bool partner_address_allowed(const partner_verdict& verdict, uint32_t peer_address);

// Dotted decimal text of an address in network byte order.
std::string dotted_address(uint32_t address);

}  // namespace zub
