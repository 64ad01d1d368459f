// What the protocol ends do alike whose partner's bytes are examined before they reach their
// own socket (the client program's end of a redirecting module, the server end of a login
// mapping): in one pass the end reads its socket into the partner's output buffer like any
// relaying end, lets the examination move what may pass, and writes that at once; its wishes
// are those of a relaying end, with writing wished for by the examination's own rule.
#pragma once

#include "iolib/eh.h"
#include "tunnel/relay.h"
#include "tunnel/simpledata.h"

namespace zub {

// One pass for an end whose base has nothing left to do: 1 to stay, -1 to go. `examine` and
// `write_examined` answer -1 on failure; `examined` holds what waits to be written, so that a
// close by the peer while it holds bytes is reported; `texts` names the end's read_broken and
// write_broken messages.
template <class End, class Texts, class Examine, class WriteExamined>
int examined_relay_events(End& end, int readable, int exception, const Texts& texts,
                          const rwbuf& examined, Examine examine, WriteExamined write_examined) {
  if (readable && partner_has_room(end)) {
    if (end.read_into(end.partner_end()->output(), simpledata::max_read) == -1) {
      // An orderly close with nothing left to deliver to this peer is no news.
      if (end.output().size() > 0 || examined.size() > 0) ehreport(&end, "%s", texts.read_broken);
      return -1;
    }
    write_through(end);
  }
  if (examine() == -1) return -1;
  // What the examination just let go is written in the same pass; a write that would block
  // writes nothing and waits for the write event the mask asks for.
  if (write_examined() == -1) {
    ehreport(&end, "%s", texts.write_broken);
    return -1;
  }
  return exception ? -1 : 1;
}

// The interests of such an end: write when `wants_write` says so, read while its partner has
// room, and exceptions always.
template <class End>
int examined_relay_mask(End& end, bool wants_write, int& read, int& write, int& except) {
  if (wants_write) write = 1;
  read = partner_has_room(end) ? 1 : 0;
  except = 1;
  return 1;
}

}  // namespace zub
