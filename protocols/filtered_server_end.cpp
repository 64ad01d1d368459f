#include "protocols/filtered_server_end.h"

#include "protocols/examined_relay.h"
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
  // Once the partner has gone, its last bytes have had their examination and what could not
  // pass has been dropped; no new bytes come.
  if (shutting_down()) return 1;
  // Input left unexamined while the server buffer is full still waits for its examination:
  // once the buffer has gone below the mark, every_pass brings it in the next pass.
  if (to_server_.size() >= relay_high_water) return 1;
  sslpairsocket* partner = partner_end();
  if (examine(output(), to_server_, partner ? &partner->mapped_name() : nullptr) == -1) return -1;
  // The client's stream has ended: what could not pass now never will.
  if (ending().finish_output) output().consume(output().size());
  examined_size_ = output().size();
  return 1;
}

int filtered_server_end::handle_events(int readable, int writable, int exception) {
  int result = pairsocket::handle_events(readable, writable, exception);
  if (result != 0) return result;
  if (refused_at_end_) return -1;
  return examined_relay_events(
      *this, readable, exception, texts_, to_server_, [this] { return examine_input(); },
      [this] { return to_server_.size() > 0 ? write_from(to_server_) : 0; });
}

int filtered_server_end::select_mask(int& read, int& write, int& except) {
  int result = pairsocket::select_mask(read, write, except);
  if (result != 0) return result;
  // Client bytes that wait for their examination wake the next pass at once as well.
  return examined_relay_mask(*this, to_server_.size() > 0 || input_waits_for_examination(), read,
                             write, except);
}

int filtered_server_end::drain_and_close() {
  pairsocket::drain_and_close();
  // The partner is gone: what it handed over last is examined now or never. A refusal
  // closes at once, as it does while the partner is there: also after a clean end, which
  // would otherwise keep the end to finish its stream, the end goes at its next pass, with a
  // reset, and the refused bytes with it.
  if (output().size() > 0 && examine(output(), to_server_, &kept_mapped_name_) == -1) {
    refused_at_end_ = true;
    ending().cut = true;
    output().consume(output().size());
    return 1;
  }
  output().consume(output().size());
  examined_size_ = 0;
  if (to_server_.size() == 0) return 1;
  // Writing is wished for now, by a handle that had no event of its own.
  touch();
  return 0;
}

}  // namespace zub
