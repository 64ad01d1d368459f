/*
 * Turns an accepted SSL connection into one half of a relay. Each event pass goes through the base
 * class, the partner time limit, the header, the bytes that came behind it and then the relay, and
 * stops early when a stage says so. Completing the header clears header_pending_ and picks between
 * building a control end and looking up a parked data end. header_buffer_ outlives that switch,
 * because it keeps the bytes behind the header until a partner exists.
 */
#include "protocols/header_stage.h"

#include <new>

#include "protocols/rendezvous.h"
#include "tunnel/connection_data.h"
#include "tunnel/pipe_record.h"
#include "tunnel/relay.h"

namespace zub {

namespace {

const conid unread_header(0, 0, 0, 0);

}  // namespace

int send_header_first(sslpairsocket& end) {
  return static_cast<const conid&>(end).write(end.output());
}

header_stage::header_stage(const ehstub* creator, connection_data* session, int accepted,
                           const char* name)
    : ehstub(creator),
      sockettype(kind::ssl_connection),
      stdssl(creator, session, accepted, unread_header),
      name_(name),
      header_buffer_(this) {}

header_stage::~header_stage() = default;

bool header_stage::waiting_for_first_partner() const {
  return !partner_end() && !shutting_down();
}

int header_stage::handle_events(int readable, int writable, int exception) {
  // Any result but 0 ends the pass here, before the header or the relay is touched.
  int result = sslpairsocket::handle_events(readable, writable, exception);
  if (result != 0) return result;
  if (waiting_for_first_partner() && waited_too_long(*this, session())) {
    ehreport(this, "no partner for %s during timeout\n", name_);
    return -1;
  }
  if (header_pending_) {
    if (readable && read_header() == -1) return -1;
    // read_header may just have cleared the flag, so it is tested again: the deadline applies to a
    // header that is still incomplete.
    if (header_pending_ && check_header_arrival() == -1) return -1;
    // The relaying below reads only once a partner has room; with a header just read, what
    // the same records still hold is taken now.
    readable = partner_end() && input_buffered();
  }
  pass_early_bytes();
  return relay_events(*this, readable, writable, exception, max_read);
}

int header_stage::select_mask(int& read, int& write, int& except) {
  int result = sslpairsocket::select_mask(read, write, except);
  if (result != 0) return result;
  relay_select_mask(*this, read, write, except);
  // Set after the relay has chosen its mask, so that its choice cannot stop the header from being
  // read.
  if (header_pending_) read = 1;
  // Bytes that followed the header wait for a partner that came from outside: the next pass
  // moves them at once.
  if (!header_pending_ && header_buffer_.size() > 0 && partner_end()) write = 1;
  return 1;
}

namespace {

// The two flags of a header are 0 or 1: anything else is the first bytes of some other stream.
bool could_be_header(rwbuf& buffer) {
  // Only bytes already present are tested, so an empty buffer passes; 'G' (0x47) as the first byte
  // fails at once.
  int length = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data(length));
  for (int i = 0; bytes && i < length && i < 2; ++i)
    if (bytes[i] > 1) return false;
  return true;
}

}  // namespace

int header_stage::check_header_arrival() {
  const auto now = std::chrono::steady_clock::now();
  // A zero time point means the clock has not started. The visit is requested because a silent
  // peer causes no event that would bring this check back.
  if (header_due_ == std::chrono::steady_clock::time_point{}) {
    header_due_ = now + header_wait;
    visit_after(header_wait);
  }
  if (now < header_due_ && could_be_header(header_buffer_)) return 1;
  const session_record* settings = session() ? session()->record() : nullptr;
  ehreport(this, "expected the 8-byte connection header of an %s session\n",
           settings && settings->login ? settings->login : "");
  return -1;
}

int header_stage::read_header() {
  // A failed read is remembered rather than returned, so a complete header that arrived before the
  // break is still acted on before the end closes.
  int result = 1;
  if (read_into(header_buffer_, max_read) == -1) {
    ehreport(this, "connection broken. unable to read from %s socket\n", name_);
    result = -1;
  }
  // Bytes of another kind of stream wait for check_header_arrival to refuse them.
  if (!could_be_header(header_buffer_)) return result;
  conid header;
  if (!header.read(header_buffer_)) return result;
  // Must come before the attach calls: is_new() and the search for a parked end both use this
  // object's own header.
  static_cast<conid&>(*this) = header;
  header_pending_ = false;
  if ((is_new() ? attach_control_end() : attach_data_end()) == -1) result = -1;
  pass_early_bytes();
  return result;
}

int header_stage::attach_control_end() {
  pairsocket* control = make_control_end();
  if (!control) {
    ehreport(this, "out of memory\n");
    return -1;
  }
  if (!control->is_valid()) {
    delete control;
    return -1;
  }
  if (take_plain_end(control, "unable to register the control connection's end\n") == -1)
    return -1;
  if (pipe_record* kept = record(); kept && session())
    session()->log(connection_data::event_connect, kept->id());
  return 1;
}

// ftp_s_proto::connect_data makes the opposite search, so whichever data end comes second finds
// the first and joins it.
int header_stage::attach_data_end() {
  if (pairsocket* parked = find_unpaired_pairsocket(*this, subject_copy())) {
    join_waiting_ends(*parked, *this);
    return 1;
  }
  if (waits_for_plain_end()) {
    park_sslpairsocket(this);
    return 1;
  }
  ehreport(this, "unable to find partner socket\n");
  return -1;
}

// Runs from read_header and again on later passes, for a partner that joined while this end was
// parked. It must precede relay_events, or newer bytes would overtake these.
void header_stage::pass_early_bytes() {
  if (header_pending_ || header_buffer_.size() == 0) return;
  pairsocket* partner = partner_end();
  if (!partner) return;
  partner->output().append(header_buffer_);
  header_buffer_.consume(header_buffer_.size());
  write_through(*this);
}

}  // namespace zub
