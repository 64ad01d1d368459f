// The first reply of a Progress server, examined as bytes. A server that wants its client on
// another port of the same host answers the first connection with a reply whose bytes 4 to 7
// are the redirect signature 00 19 00 14 and whose bytes 8 and 9 name that port, high byte
// first. Both agents examine the first reply once; every later byte passes unexamined.
#pragma once

#include <cstdint>

namespace zub {

// Bytes a first reply must hold before a redirect is recognised.
inline constexpr int progress_reply_size = 20;

enum class progress_verdict {
  wait,      // too few bytes to tell: keep them buffered
  pass,      // not a redirect: forward as it stands
  redirect,  // a redirect to `port`
};

struct progress_reply {
  progress_verdict verdict = progress_verdict::wait;
  uint16_t port = 0;
};

// What the bytes of a first reply buffered so far say. A reply whose signature bytes already
// differ is passed at once, without waiting for the whole reply to arrive.
progress_reply examine_progress_reply(const char* data, int length);

// Writes the port of a redirect into bytes 8 and 9 of a reply of at least 10 bytes.
void write_progress_port(char* data, uint16_t port);

}  // namespace zub
