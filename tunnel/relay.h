// What the plain and the SSL end do alike once their bases let them go on: relay with
// back-pressure, and leave a connection (log it, drop its record, drain the partner).
#pragma once

#include "tunnel/connection_data.h"
#include "tunnel/pipe_record.h"

namespace zub {

// An end reads from its socket into its partner's output buffer only while that buffer holds
// less than this; one read may still bring it up to this plus one read's size.
inline constexpr int relay_high_water = 8192;

// The texts an end reports when its connection breaks.
struct relay_texts {
  const char* read_broken;
  const char* write_broken;
};

// One pass of relaying for an end whose base has nothing left to do: 1 to stay, -1 to go.
template <class End>
int relay_events(End& end, int readable, int writable, int exception, int max_read,
                 const relay_texts& texts) {
  int result = 1;
  auto* partner = end.partner_end();
  if (readable && partner && end.read_into(partner->output(), max_read) == -1) {
    result = -1;
    // An orderly close with nothing left to deliver to this peer is no news.
    if (end.output().size() > 0) ehreport(&end, "%s", texts.read_broken);
  }
  if (result != -1 && writable && end.write_from(end.output()) == -1) {
    ehreport(&end, "%s", texts.write_broken);
    result = -1;
  }
  if (exception) result = -1;
  return result;
}

// The interests of a relaying end: write while it holds output, read while its partner has
// room, and exceptions always.
template <class End>
int relay_select_mask(End& end, int& read, int& write, int& except) {
  if (end.output().size() > 0) write = 1;
  auto* partner = end.partner_end();
  if (partner && partner->output().size() < relay_high_water) read = 1;
  except = 1;
  return 1;
}

// The first end of a connection to go writes the DISCONNECT line and destroys the record;
// its partner is unlinked and drains what it still holds before it closes (or goes at once
// when it holds nothing).
template <class Self, class Partner>
void leave_connection(Self& self) {
  if (pipe_record* record = self.record()) {
    if (connection_data* session = self.session())
      session->log(connection_data::event_disconnect, record->id());
    delete record;
  }
  if (Partner* partner = self.partner_end()) {
    self.relationship<Self, Partner>::unlink(partner);
    if (partner->drain_and_close()) delete partner;
  }
}

}  // namespace zub
