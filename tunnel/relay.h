// What the plain and the SSL end do alike once their bases let them go on: relay with
// back-pressure, and leave a connection (log it, drop its record, drain the partner).
#pragma once

#include "tunnel/connection_data.h"
#include "tunnel/pipe_record.h"

namespace zub {

// An end reads from its socket into its partner's output buffer only while that buffer holds
// less than this; one read may still bring it up to this plus one read's size. Twice the
// largest read, so that an end keeps reading one record while its partner writes the last.
inline constexpr int relay_high_water = 32768;

template <class End>
bool partner_has_room(End& end) {
  auto* partner = end.partner_end();
  return partner && partner->output().size() < relay_high_water;
}

// The texts an end reports when its connection breaks.
struct relay_texts {
  const char* read_broken;
  const char* write_broken;
};

// Bytes just read go on to the partner's socket in the same pass, so that a message crosses
// an agent in one pass instead of waiting a pass for the partner's write readiness. What
// cannot be written now waits for the partner's own pass; so does an error, which the
// partner's next write meets again and reports.
template <class End>
void write_through(End& end) {
  auto* partner = end.partner_end();
  if (!partner || partner->output().size() == 0 || !partner->takes_write_through()) return;
  partner->write_from(partner->output());
}

// One pass of relaying for an end whose base has nothing left to do: 1 to stay, -1 to go.
template <class End>
int relay_events(End& end, int readable, int writable, int exception, int max_read,
                 const relay_texts& texts) {
  int result = 1;
  auto* partner = end.partner_end();
  // Readiness reported while the partner is full stays in the socket until there is room.
  int failed = 0;
  if (readable && partner_has_room(end)) {
    // Records already buffered are taken in the same pass while the partner has room.
    do {
      failed = end.read_into(partner->output(), max_read) == -1;
    } while (!failed && end.input_buffered() && partner_has_room(end));
  }
  if (failed) {
    result = -1;
    // An orderly close with nothing left to deliver to this peer is no news.
    if (end.output().size() > 0) ehreport(&end, "%s", texts.read_broken);
  } else if (readable) {
    write_through(end);
  }
  if (result != -1 && writable && end.write_from(end.output()) == -1) {
    ehreport(&end, "%s", texts.write_broken);
    result = -1;
  }
  if (exception) result = -1;
  return result;
}

// The interests of a relaying end: write while it holds output, read while its partner has
// room, and exceptions always. The partner's room alone decides reading, also over an SSL
// end whose last read wanted more input: watching a socket whose data may not be taken would
// wake every pass for nothing.
template <class End>
int relay_select_mask(End& end, int& read, int& write, int& except) {
  if (end.output().size() > 0) write = 1;
  read = partner_has_room(end) ? 1 : 0;
  except = 1;
  return 1;
}

// The first end of a connection to go unlinks its partner, which drains what it still holds
// before it closes (or goes at once when it holds nothing). The connection is done when the
// partner is: a draining partner keeps the record, with what the first end knew, and writes
// the DISCONNECT line when it goes, so that the line counts the bytes it delivered last. The
// partner's wishes change without an event of its own, so the loop is told to visit it.
template <class Self, class Partner>
void leave_connection(Self& self) {
  Partner* partner = self.partner_end();
  if (partner) self.relationship<Self, Partner>::unlink(partner);
  const bool partner_drains = partner && !partner->drain_and_close();
  if (pipe_record* record = self.record()) {
    if (partner_drains && partner->record() == record) {
      record->keep_departed(self);
    } else {
      if (connection_data* session = self.session())
        session->log(connection_data::event_disconnect, record->id());
      delete record;
    }
  }
  if (!partner) return;
  if (partner_drains)
    partner->touch();
  else
    delete partner;
}

}  // namespace zub
