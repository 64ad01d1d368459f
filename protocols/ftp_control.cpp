#include "protocols/ftp_control.h"

#include <memory>

#include "protocols/ftp_lines.h"
#include "tunnel/relay.h"
#include "tunnel/sslpairsocket.h"

namespace zub {

namespace {

const conid control_header(1, 0, 0, 0);

void discard(rwbuf& buffer) { buffer.consume(buffer.size()); }

bool holds_complete_line(rwbuf& buffer) {
  int length = 0;
  const char* data = buffer.data(length);
  return data && find_crlf(data, length);
}

// Drops what is left of a line whose end can no longer come.
void discard_unfinished_line(rwbuf& buffer) {
  if (!holds_complete_line(buffer)) discard(buffer);
}

}  // namespace

ftp_control::ftp_control(const ehstub* creator, connection_data* session, int accepted,
                         const ftp_control_texts& texts)
    : ehstub(creator),
      sockettype(kind::data_connection),
      pairsocket(creator, session, accepted, control_header),
      texts_(texts),
      scan_(this),
      own_write_(this) {}

ftp_control::ftp_control(const ehstub* creator, connection_data* session,
                         const ftp_control_texts& texts)
    : ehstub(creator),
      sockettype(kind::data_connection),
      pairsocket(creator, session, control_header),
      texts_(texts),
      scan_(this),
      own_write_(this) {}

ftp_control::~ftp_control() = default;

int ftp_control::pass_line(rwbuf& to, std::string_view line) {
  return append_bytes(to, line) ? 1 : -1;
}

int ftp_control::drain_and_close() {
  pairsocket::drain_and_close();
  discard(scan_);
  discard_unfinished_line(output());
  return output().size() == 0 && own_write_.size() == 0 ? 1 : 0;
}

int ftp_control::select_mask(int& read, int& write, int& except) {
  int result = pairsocket::select_mask(read, write, except);
  if (result != 0) return result;
  // Lines the partner delivered are examined in the next pass at once: a writable socket
  // brings it, without waiting for an event of this end's own. An unfinished line waits for
  // the partner's next bytes instead.
  if (own_write_.size() > 0 || (holds_complete_line(output()) && !partner_line_waits()))
    write = 1;
  // Lines that cannot move on wait in the scan buffer; it takes no more than that.
  read = partner_has_room(*this) && scan_.size() < relay_high_water ? 1 : 0;
  except = 1;
  return 1;
}

int ftp_control::handle_events(int readable, int writable, int exception) {
  int result = pairsocket::handle_events(readable, writable, exception);
  if (result != 0) return result;
  result = 1;
  if (readable && read_into(scan_, max_read) == -1) {
    result = -1;
    if (output().size() > 0 || own_write_.size() > 0) ehreport(this, "%s", texts_.read_broken);
  }
  if (result != -1 && (scan_own_lines() == -1 || scan_partner_lines() == -1)) result = -1;
  // Lines just examined go out in the same pass; a socket that cannot take them now says so.
  if (result != -1 && (writable || own_write_.size() > 0) && write_from(own_write_) == -1) {
    ehreport(this, "%s", texts_.write_broken);
    result = -1;
  }
  if (exception) result = -1;
  return result;
}

bool ftp_control::lines_may_move() {
  if (own_write_.size() >= relay_high_water) return false;
  sslpairsocket* partner = partner_end();
  return !partner || partner->output().size() < relay_high_water;
}

int ftp_control::scan_own_lines() {
  const int result =
      scan_ftp_lines(scan_, this, texts_.own_line_too_long, [this](std::string_view line) {
        return lines_may_move() ? take_own_line(line) : 0;
      });
  write_through(*this);
  return result;
}

int ftp_control::scan_partner_lines() {
  return scan_ftp_lines(output(), this, texts_.partner_line_too_long,
                        [this](std::string_view line) {
                          return lines_may_move() ? take_partner_line(line) : 0;
                        });
}

bool ftp_control::control_addresses(uint32_t& local, uint32_t& peer) {
  std::unique_ptr<iocinetaddr> mine(local_address());
  std::unique_ptr<iocinetaddr> theirs(peer_address());
  if (!mine || !theirs || !mine->is_valid() || !theirs->is_valid()) {
    ehreport(this, "unable to read the addresses of the FTP control connection\n");
    return false;
  }
  local = mine->address();
  peer = theirs->address();
  return true;
}

}  // namespace zub
