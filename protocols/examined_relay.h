// What the protocol ends do alike whose partner's bytes are examined before they reach their
// own socket (the client program's end of a redirecting module, the server end of a login
// mapping): in one pass the end reads its socket into the partner's output buffer like any
// relaying end, lets the examination move what may pass, and writes that at once; its wishes
// are those of a relaying end, with writing wished for by the examination's own rule.
#pragma once

#include <cerrno>

#include "iolib/eh.h"
#include "tunnel/relay.h"
#include "tunnel/simpledata.h"

namespace zub {

// One pass for an end whose base has nothing left to do: 1 to stay, -1 to go. `examine` and
// `write_examined` answer -1 on failure; `examined` holds what waits to be written, so that a
// close by the peer while it holds bytes is reported (`texts` names the end's read_broken and
// write_broken messages) and the end's own stream ends only once it is written. An end that
// carries a half-close (relay.h) ends each direction on its own; one that does not closes as
// a whole when its peer's stream ends. A cut, or a write that fails, cuts the connection.
template <class End, class Texts, class Examine, class WriteExamined>
int examined_relay_events(End& end, int readable, int exception, const Texts& texts,
                          const rwbuf& examined, Examine examine, WriteExamined write_examined) {
  if (readable && relay_reads(end)) {
    if (end.carries_half_close()) {
      if (relay_read(end, simpledata::max_read) == -1) return -1;
    } else if (end.read_into(end.partner_end()->output(), simpledata::max_read) == -1) {
      if (end.input_end() == stream_end::cut) return cut_while_reading(end);
      // An orderly close with nothing left to deliver to this peer is no news.
      if (end.output().size() > 0 || examined.size() > 0) ehreport(&end, "%s", texts.read_broken);
      return -1;
    } else {
      write_through(end);
    }
  }
  if (examine() == -1) return -1;
  // What the examination just let go is written in the same pass; a write that would block
  // writes nothing and waits for the write event the mask asks for.
  if (write_examined() == -1) {
    if (end.carries_half_close()) return cut_while_writing(end, errno);
    ehreport(&end, "%s", texts.write_broken);
    end.ending().cut = true;
    return -1;
  }
  return relay_closing(end, examined.size() + end.output().size(), exception);
}

// The interests of such an end: write when `wants_write` says so or its own stream is to end,
// read while relay_reads holds, and exceptions always.
template <class End>
int examined_relay_mask(End& end, bool wants_write, int& read, int& write, int& except) {
  return relay_interests(end, wants_write ? 1 : 0, read, write, except);
}

}  // namespace zub
