/*
 * Recognises a redirect byte by byte as the reply arrives, and reads or replaces the port in it.
 */
#include "protocols/progress_reply.h"

namespace zub {

namespace {

constexpr int signature_at = 4;
constexpr unsigned char signature[] = {0x00, 0x19, 0x00, 0x14};
constexpr int port_at = 8;

}  // namespace

progress_reply examine_progress_reply(const char* data, int length) {
  progress_reply reply;
  // With 6 bytes buffered, 00 19 at positions 4 and 5 still waits, while 00 18 passes at once.
  for (int i = 0; i < static_cast<int>(sizeof signature); ++i) {
    if (signature_at + i >= length) return reply;  // the signature bytes so far match
    if (static_cast<unsigned char>(data[signature_at + i]) != signature[i]) {
      reply.verdict = progress_verdict::pass;
      return reply;
    }
  }
  if (length < progress_reply_size) return reply;
  reply.verdict = progress_verdict::redirect;
  // The casts keep a signed char from spreading its sign bit: 0B B8 gives 2816 + 184 = 3000.
  reply.port = static_cast<uint16_t>((static_cast<unsigned char>(data[port_at]) << 8) |
                                     static_cast<unsigned char>(data[port_at + 1]));
  return reply;
}

void write_progress_port(char* data, uint16_t port) {
  data[port_at] = static_cast<char>(port >> 8);
  data[port_at + 1] = static_cast<char>(port & 0xff);
}

}  // namespace zub
