#include "protocols/filtered_server_end.h"

#include "tunnel/sslpairsocket.h"

namespace zub {

filtered_server_end::filtered_server_end(const ehstub* creator, connection_data* session,
                                         const relay_texts& texts)
    : ehstub(creator),
      sockettype(kind::data_connection),
      simpledata(creator, session, conid(1, 0, 0, 0)),
      texts_(texts),
      to_server_(this) {}

bool filtered_server_end::input_waits_for_examination() {
  return output().size() != examined_size_ && to_server_.size() < relay_high_water;
}

int filtered_server_end::every_pass() { return input_waits_for_examination() ? 1 : 0; }

int filtered_server_end::examine_input() {
  if (to_server_.size() < relay_high_water) {
    sslpairsocket* partner = partner_end();
    if (examine(output(), to_server_, partner ? &partner->mapped_name() : nullptr) == -1) return -1;
  }
  examined_size_ = output().size();
  return 1;
}

int filtered_server_end::handle_events(int readable, int writable, int exception) {
  int result = pairsocket::handle_events(readable, writable, exception);
  if (result != 0) return result;
  if (readable && partner_has_room(*this)) {
    if (read_into(partner_end()->output(), max_read) == -1) {
      // An orderly close with nothing left for the server is no news.
      if (output().size() > 0 || to_server_.size() > 0) ehreport(this, "%s", texts_.read_broken);
      return -1;
    }
    write_through(*this);
  }
  if (examine_input() == -1) return -1;
  // What was just examined is written in the same pass; a write that would block writes
  // nothing and waits for the write event the mask asks for.
  if (to_server_.size() > 0 && write_from(to_server_) == -1) {
    ehreport(this, "%s", texts_.write_broken);
    return -1;
  }
  return exception ? -1 : 1;
}

int filtered_server_end::select_mask(int& read, int& write, int& except) {
  int result = pairsocket::select_mask(read, write, except);
  if (result != 0) return result;
  // Client bytes that wait for their examination wake the next pass at once as well.
  if (to_server_.size() > 0 || input_waits_for_examination()) write = 1;
  read = partner_has_room(*this) ? 1 : 0;
  except = 1;
  return 1;
}

int filtered_server_end::drain_and_close() {
  pairsocket::drain_and_close();
  output().consume(output().size());
  examined_size_ = 0;
  return to_server_.size() == 0 ? 1 : 0;
}

}  // namespace zub
