// The first packet of an Oracle server, examined as bytes. A TNS packet starts with its total
// length, unsigned, high byte first, in bytes 0 and 1, and its type in byte 4. A server that
// sends its client to another address names it as the text
//   (ADDRESS=(PROTOCOL=tcp)(DEV=<device>)(HOST=<dotted IPv4>)(PORT=<decimal>))
// either inside its first packet, or, when the first packet is a REDIRECT packet that holds
// only the length of its redirect data (bytes 8 and 9), in the DATA packet that follows it,
// after that packet's two bytes of data flags (the form python-oracledb's thin mode reads).
// Both agents examine that once, when all of it has arrived, and only inside those packets:
// bytes of a later packet are never searched nor rewritten. A RESEND packet in front of the
// first packet goes to the client at once (see tns_resend_length). The client-mode agent rewrites
// HOST and PORT to its rendezvous listener and corrects the length of the packet that holds
// them, and in the second form the redirect data length too.
//
// A REDIRECT packet sends the client wherever it names, so one whose address the agents
// cannot carry closes the connection: the client is never sent around the tunnel. In any
// other first packet an address text that does not parse only ends the examination.
#pragma once

#include <cstdint>
#include <string>

namespace zub {

enum class tns_verdict {
  wait,      // the packets to examine have not fully arrived: keep the bytes buffered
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
  // wait: the first packet is a REDIRECT packet whose redirect data has yet to come.
  bool awaiting_redirect_data = false;
  // redirect: the packet that holds the address (the first, or the DATA packet behind the
  // REDIRECT packet), its length, and where the REDIRECT packet's data length is (-1: none).
  int address_packet_at = 0;
  int address_packet_length = 0;
  int data_length_at = -1;
  int host_at = 0;     // offset of the host text, just after ")(HOST="
  int closing_at = 0;  // offset of the closing "))"
};

// What the bytes buffered so far say about the first packet (and the DATA packet behind a
// REDIRECT packet that holds only the length of its data).
tns_redirect examine_tns_first_packet(const char* data, int length);

// The length of a RESEND packet at the front of the bytes once all of it has arrived, else 0.
// A listener may answer a CONNECT packet with RESEND and send its real first packet only after
// the client has sent its CONNECT again: a RESEND goes to the client at once, and the packet
// after it is examined as the first.
int tns_resend_length(const char* data, int length);

// Room the rewrite of these bytes needs at most.
int tns_rewrite_room(const tns_redirect& found, int length);

// Writes the bytes the client program receives into `out` (at least tns_rewrite_room bytes):
// the examined packets with HOST and PORT replaced by `host` (host byte order) and `port`, the
// length of the packet that holds them and the REDIRECT packet's data length corrected, then
// every byte that followed them, unchanged. Answers the count written, or -1 when a
// corrected length would not fit its 16 bits.
int rewrite_tns_redirect(const char* data, int length, const tns_redirect& found, uint32_t host,
                         uint16_t port, char* out);

// The report text for a rewrite that answered -1.
extern const char* const tns_rewrite_too_long;

}  // namespace zub
