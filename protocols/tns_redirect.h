// The first packet of an Oracle server, examined as bytes. A TNS packet starts with its total
// length, unsigned, high byte first, in bytes 0 and 1. A server that sends its client to
// another address names it in the first packet as the text
//   (ADDRESS=(PROTOCOL=tcp)(DEV=<device>)(HOST=<dotted IPv4>)(PORT=<decimal>))
// Both agents examine the first packet once, when all of it has arrived, and only inside its
// own length: bytes of a later packet are never searched nor rewritten. The client-mode agent
// rewrites HOST and PORT to its rendezvous listener and corrects the packet's length.
#pragma once

#include <cstdint>
#include <string>

namespace zub {

enum class tns_verdict {
  wait,      // the first packet has not fully arrived: keep the bytes buffered
  pass,      // no redirect address (or one that does not parse): forward as it stands
  redirect,  // a redirect to `address`:`port`
  refuse,    // a redirect that cannot be carried: close the connection
};

struct tns_redirect {
  tns_verdict verdict = tns_verdict::wait;
  // Report text for a pass whose address text did not parse, or for a refusal; else null.
  const char* message = nullptr;
  uint32_t address = 0;  // host byte order
  uint16_t port = 0;
  int packet_length = 0;  // the first packet's own length
  int host_at = 0;        // offset of the host text, just after ")(HOST="
  int closing_at = 0;     // offset of the closing "))"
};

// What the bytes buffered so far say about the first packet.
tns_redirect examine_tns_first_packet(const char* data, int length);

// Room the rewrite of these bytes needs at most.
int tns_rewrite_room(const tns_redirect& found, int length);

// Writes the bytes the client program receives into `out` (at least tns_rewrite_room bytes):
// the first packet with HOST and PORT replaced by `host` (host byte order) and `port` and its
// length corrected, then every byte that followed it, unchanged. Answers the count written,
// or -1 when the rewritten packet would not fit its 16-bit length.
int rewrite_tns_redirect(const char* data, int length, const tns_redirect& found, uint32_t host,
                         uint16_t port, char* out);

// The report text for a rewrite that answered -1.
extern const char* const tns_rewrite_too_long;

}  // namespace zub
