// What the plain and the SSL end do alike once their bases let them go on: relay with
// back-pressure, carry the end of each direction on its own (stream_ending.h), and leave a
// connection (log it, drop its record, hand the partner what it must do next).
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include "iolib/eh.h"
#include "iolib/iochandle.h"
#include "tunnel/connection_data.h"
#include "tunnel/pipe_record.h"
#include "tunnel/stream_ending.h"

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

// The texts a protocol end reports when its connection breaks while it still examines what
// passes (examined_relay.h).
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

// How an end leaves its connection, from what it knows when it goes.
template <class End>
departure departure_of(End& end) {
  const stream_ending& ending = end.ending();
  if (ending.cut_at_once) return departure::cut_at_once;
  if (!ending.cut && (end.input_end() == stream_end::clean || ending.partner_left_cleanly))
    return departure::clean;
  return departure::cut;
}

// True while the end takes bytes from its socket: its peer's stream has not ended and is not
// cut, and its partner has room, or (for an end that carries a half-close) the partner is gone
// after a clean end, so that what the peer still sends until the end of its stream is read
// and dropped.
template <class End>
bool relay_reads(End& end) {
  const stream_ending& ending = end.ending();
  if (ending.cut || end.input_end() != stream_end::open) return false;
  if (auto* partner = end.partner_end()) return partner->output().size() < relay_high_water;
  return ending.partner_left_cleanly && end.carries_half_close();
}

// The end's connection is cut: one warning line about it (through its record, naming the
// session, both addresses and the bytes carried), and it goes with a reset. Always -1.
template <class End>
int cut_connection(End& end, const std::string& reason) {
  end.ending().cut = true;
  pipe_record* record = end.record();
  connection_data* session = end.session();
  if (record && session)
    session->log_cut(record->id(), reason);
  else
    ehreport(&end, "WAR connection cut, %s\n", reason.c_str());
  return -1;
}

template <class End>
int cut_while_reading(End& end) {
  return cut_connection(end, "reading from " + end.peer_role() + ": " + end.cut_reason());
}

// A write that failed: the peer cannot take what is meant for it any more.
template <class End>
int cut_while_writing(End& end, int error) {
  return cut_connection(end, "writing to " + end.peer_role() + ": " +
                                 (error != 0 ? std::string(std::strerror(error))
                                             : std::string("the connection broke")));
}

// An exception on the socket: the connection has an error of its own (a reset).
template <class End>
int cut_by_exception(End& end) {
  const int error = end.pending_error();
  return cut_connection(end, "the connection to " + end.peer_role() + " broke" +
                                 (error != 0 ? ": " + std::string(std::strerror(error)) : ""));
}

// Reads what the socket holds into the partner's output buffer (or drops it once the partner
// has gone after a clean end); 0, or -1 when the stream was cut, which is reported. A clean
// end of the stream is handed on (see pass_on_end_of_stream).
template <class End>
int relay_read(End& end, int max_read) {
  auto* partner = end.partner_end();
  int failed = 0;
  if (partner) {
    // Records already buffered are taken in the same pass while the partner has room.
    do {
      failed = end.read_into(partner->output(), max_read) == -1;
    } while (!failed && end.input_buffered() && partner_has_room(end));
  } else {
    char dropped[4096];
    while (static_cast<iochandle&>(end).read(dropped, sizeof dropped) > 0) {
    }
    failed = end.input_end() != stream_end::open;
  }
  if (!failed) {
    write_through(end);
    return 0;
  }
  if (end.input_end() != stream_end::clean) return cut_while_reading(end);
  end.pass_on_end_of_stream();
  write_through(end);
  return 0;
}

// The closing steps of a pass, after its reads and writes: the end's own stream ends once
// its partner's has and nothing is `pending` for its socket any more (the output buffer, or
// whatever holds what is still to go out); an exception cuts the connection; and the end goes
// (-1) once both directions have ended. 1 to stay.
template <class End>
int relay_closing(End& end, int pending, int exception) {
  if (end.ending().finish_output && pending == 0 && !end.output_ended()) {
    if (end.end_output() == -1) return cut_while_writing(end, errno);
  }
  if (exception) return cut_by_exception(end);
  if (end.input_end() == stream_end::clean && end.output_ended()) return -1;
  return 1;
}

// One pass of relaying for an end whose base has nothing left to do: 1 to stay, -1 to go.
template <class End>
int relay_events(End& end, int readable, int writable, int exception, int max_read) {
  // Readiness reported while the partner is full stays in the socket until there is room.
  if (readable && relay_reads(end) && relay_read(end, max_read) == -1) return -1;
  if (writable && end.output().size() > 0 && end.write_from(end.output()) == -1)
    return cut_while_writing(end, errno);
  return relay_closing(end, end.output().size(), exception);
}

// Write interest for what is `pending` for the socket, or for ending the end's own stream;
// read interest while relay_reads holds; exceptions always.
template <class End>
int relay_interests(End& end, int pending, int& read, int& write, int& except) {
  if (pending > 0 || (end.ending().finish_output && !end.output_ended())) write = 1;
  read = relay_reads(end) ? 1 : 0;
  except = 1;
  return 1;
}

// The interests of a relaying end. The partner's room alone decides reading, also over an SSL
// end whose last read wanted more input: watching a socket whose data may not be taken would
// wake every pass for nothing.
template <class End>
int relay_select_mask(End& end, int& read, int& write, int& except) {
  return relay_interests(end, end.output().size(), read, write, except);
}

// What the partner of an end that leaves does next (see departure); true while it has more
// to do, false when it is to go at once.
template <class End>
bool partner_departed(End& end, departure how) {
  stream_ending& ending = end.ending();
  switch (how) {
    case departure::clean:
      ending.partner_left_cleanly = true;
      ending.finish_output = true;
      break;
    case departure::cut:
      ending.cut = true;
      break;
    case departure::cut_at_once:
      ending.cut = true;
      end.output().consume(end.output().size());
      break;
  }
  const bool written = end.drain_and_close() != 0;
  if (how == departure::cut_at_once) return false;
  if (how == departure::clean && end.carries_half_close()) return true;
  return !written;
}

// The first end of a connection to go unlinks its partner and tells it how it went (see
// partner_departed). The connection is done when the partner is: a partner that stays keeps
// the record, with what the first end knew, and writes the DISCONNECT line when it goes, so
// that the line counts the bytes it delivered last. The partner's wishes change without an
// event of its own, so the loop is told to visit it. An end may leave before it goes (its
// peer's stream ended and its partner carries no half-close); leaving again does nothing.
template <class Self, class Partner>
void leave_connection(Self& self) {
  Partner* partner = self.partner_end();
  if (partner) self.relationship<Self, Partner>::unlink(partner);
  const bool partner_stays = partner && partner_departed(*partner, departure_of(self));
  if (pipe_record* record = self.record()) {
    if (partner_stays && partner->record() == record) {
      record->keep_departed(self);
    } else {
      if (connection_data* session = self.session())
        session->log(connection_data::event_disconnect, record->id());
      delete record;
    }
  }
  if (!partner) return;
  if (partner_stays)
    partner->touch();
  else
    delete partner;
}

// The clean end of the end's peer's stream goes on to the partner's peer: a partner that
// carries a half-close ends its own stream once it has written what it holds; one that
// carries only whole closes takes it as the end of the connection, and this end, left alone,
// then ends its own stream too.
template <class Self, class Partner>
void pass_on_end_of_stream(Self& self) {
  Partner* partner = self.partner_end();
  if (!partner) return;
  if (partner->carries_half_close()) {
    partner->ending().finish_output = true;
    partner->touch();
    return;
  }
  leave_connection<Self, Partner>(self);
  self.ending().finish_output = true;
}

// Closes the end's socket as its connection ended: cleanly only after a clean end, else with a
// reset (without a close notification over SSL). For an end's destructor, before its socket
// closes.
template <class End>
void close_as_ended(End& end) {
  if (departure_of(end) != departure::clean) end.reset_on_close();
}

}  // namespace zub
