// What the redirecting modules' ends do with a server's first reply once examined, and the
// step of the Oracle examination that both agents take alike.
#pragma once

#include <cstring>
#include <optional>

#include "iolib/eh.h"
#include "iolib/rwbuf.h"
#include "protocols/tns_redirect.h"

namespace zub {

enum class first_reply {
  wait,   // keep the bytes held until more arrive
  done,   // examined: the reply goes on (rewritten where the module did so)
  close,  // the connection closes
};

// The most bytes of a first reply that are held for its examination: a TNS packet, length
// bytes included, is no longer than its 16-bit length field allows, and at most two are
// examined (a REDIRECT packet and the DATA packet behind it); a Progress reply is told by its
// first bytes.
inline constexpr int first_reply_limit = 2 * 65535;

// Moves the first n held bytes of a reply on to the end of `onward`; false when there is no
// room.
inline bool pass_front(rwbuf& held, rwbuf& onward, int n) {
  int length = 0;
  const char* data = held.data(length);
  char* room = data && n <= length ? onward.reserve(n) : nullptr;
  if (!room) return false;
  std::memcpy(room, data, static_cast<std::size_t>(n));
  onward.commit(n);
  held.consume(n);
  return true;
}

// A reply still too short to tell waits, unless no more of it will come.
inline first_reply still_short(bool final) { return final ? first_reply::done : first_reply::wait; }

// Reports the examination's message and answers for every verdict but a redirect, which the
// caller carries (nullopt).
inline std::optional<first_reply> settle_tns_verdict(const ehstub* reporter,
                                                     const tns_redirect& found, bool final) {
  if (found.message) ehreport(reporter, "%s", found.message);
  switch (found.verdict) {
    case tns_verdict::wait:
      // A REDIRECT packet whose address never came cannot be carried.
      if (final && found.awaiting_redirect_data) {
        ehreport(reporter, "unexpected response (redirect) from oracle server\n");
        return first_reply::close;
      }
      return still_short(final);
    case tns_verdict::pass:
      return first_reply::done;
    case tns_verdict::refuse:
      return first_reply::close;
    case tns_verdict::redirect:
      break;
  }
  return std::nullopt;
}

}  // namespace zub
