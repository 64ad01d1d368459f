/*
 * Builds the log and status texts of one tunnelled connection from whichever source still has the
 * facts: the linked end, the copy it left on going, or neither, which gives "N/A". The single
 * texts look this up on every call and the three log lines are joined from them, so nothing is
 * cached while an end lives. keep_departed moves an end's facts from the first source to the
 * second. The direction decides only which end is shown as the client and which as the server.
 */
#include "tunnel/pipe_record.h"

#include <atomic>

#include "iolib/progclock.h"
#include "tunnel/connection_data.h"
#include "tunnel/pairsocket.h"
#include "tunnel/sslpairsocket.h"

namespace zub {

namespace {

constexpr const char* not_available = "N/A";

// Ids grow over the whole life of the process, across sessions and rebuilds.
std::atomic<int> next_record_id{0};

// A linked end may still have nothing to tell, such as a cipher before its handshake is done; its
// empty text must not leave a hole in a log line.
std::string known_or_na(const std::string& text) { return text.empty() ? not_available : text; }

std::int64_t now() { return zub::time(nullptr); }

std::string count_text(std::int64_t count) { return std::to_string(static_cast<long>(count)); }

}  // namespace

// A null session is accepted: the name stays empty and no list is joined. The name is copied, so
// the lines do not go back to the session for it. Linking comes last, when id and name are already
// set.
pipe_record::pipe_record(int direction, connection_data* session)
    : relationship<pipe_record, void>(this),
      relationship<pipe_record, pairsocket>(this),
      relationship<pipe_record, sslpairsocket>(this),
      direction_(direction),
      session_(session),
      id_(next_record_id++),
      session_name_(session ? session->session_name() : "") {
  if (session_) session_->live_records().link(this);
}

pipe_record::~pipe_record() = default;

void pipe_record::link_plain(pairsocket* end) { relationship<pipe_record, pairsocket>::link(end); }

void pipe_record::link_ssl(sslpairsocket* end) {
  relationship<pipe_record, sslpairsocket>::link(end);
}

pairsocket* pipe_record::plain_end() const {
  return relationship<pipe_record, pairsocket>::partner(0);
}

sslpairsocket* pipe_record::ssl_end() const {
  return relationship<pipe_record, sslpairsocket>::partner(0);
}

// The start time is stored instead of the age, so that the seconds keep running while the partner
// drains: an end aged 40 that goes at clock 1000 leaves 960, and at 1015 seconds_text gives 55.
// Unlinking switches the plain texts over to this copy, so it must follow the copying.
void pipe_record::keep_departed(pairsocket& end) {
  plain_gone_.gone = true;
  plain_gone_.address = end.peer_address_text();
  plain_gone_.kind = end.kind_name();
  plain_gone_.created = now() - end.age();
  plain_gone_.written = end.bytes_written();
  relationship<pipe_record, pairsocket>::unlink(&end);
}

// An end that goes before its handshake is done leaves cipher and subject empty, and they then
// show as "N/A".
void pipe_record::keep_departed(sslpairsocket& end) {
  ssl_gone_.gone = true;
  ssl_gone_.address = end.peer_address_text();
  ssl_gone_.cipher = end.cipher_copy();
  ssl_gone_.subject = end.subject_copy();
  ssl_gone_.created = now() - end.age();
  ssl_gone_.written = end.bytes_written();
  relationship<pipe_record, sslpairsocket>::unlink(&end);
}

std::string pipe_record::plain_address() const {
  if (pairsocket* end = plain_end()) return known_or_na(end->peer_address_text());
  return plain_gone_.gone ? known_or_na(plain_gone_.address) : not_available;
}

std::string pipe_record::ssl_address() const {
  if (sslpairsocket* end = ssl_end()) return known_or_na(end->peer_address_text());
  return ssl_gone_.gone ? known_or_na(ssl_gone_.address) : not_available;
}

std::string pipe_record::type_text() const {
  if (pairsocket* end = plain_end()) return end->kind_name();
  return plain_gone_.gone ? plain_gone_.kind : not_available;
}

std::string pipe_record::client_text() const {
  return direction_ == server_direction ? ssl_address() : plain_address();
}

std::string pipe_record::server_text() const {
  return direction_ == server_direction ? plain_address() : ssl_address();
}

std::string pipe_record::cipher_text() const {
  if (sslpairsocket* end = ssl_end()) return known_or_na(end->cipher_copy());
  return ssl_gone_.gone ? known_or_na(ssl_gone_.cipher) : not_available;
}

std::string pipe_record::dname_text() const {
  if (sslpairsocket* end = ssl_end()) return known_or_na(end->subject_copy());
  return ssl_gone_.gone ? known_or_na(ssl_gone_.subject) : not_available;
}

// The plain end's age comes first, even after that end has gone. The SSL end's age counts only
// while no plain end has been linked, as when a handshake fails before one is made.
std::string pipe_record::seconds_text() const {
  if (pairsocket* end = plain_end()) return count_text(end->age());
  if (plain_gone_.gone) return count_text(now() - plain_gone_.created);
  if (sslpairsocket* end = ssl_end()) return count_text(end->age());
  if (ssl_gone_.gone) return count_text(now() - ssl_gone_.created);
  return not_available;
}

// Each direction is counted where it leaves the agent: "in" is what was written to the plain peer,
// "out" what was written to the SSL peer.
std::string pipe_record::bytes_in_text() const {
  if (pairsocket* end = plain_end()) return count_text(end->bytes_written());
  return plain_gone_.gone ? count_text(plain_gone_.written) : not_available;
}

std::string pipe_record::bytes_out_text() const {
  if (sslpairsocket* end = ssl_end()) return count_text(end->bytes_written());
  return ssl_gone_.gone ? count_text(ssl_gone_.written) : not_available;
}

std::string pipe_record::connect_line() const {
  return "INF CONNECT session: " + session_name_ + ", client: " + client_text() +
         ", server: " + server_text() + ", type: " + type_text() + ". dname: " + dname_text() +
         ", cipher: " + cipher_text() + "\n";
}

std::string pipe_record::disconnect_line() const {
  return "INF DISCONNECT session: " + session_name_ + ", client: " + client_text() +
         ", server: " + server_text() + ", type: " + type_text() + ". dname: " + dname_text() +
         ", cipher: " + cipher_text() + ". seconds: " + seconds_text() +
         ", bytes in: " + bytes_in_text() + ", bytes out: " + bytes_out_text() + "\n";
}

std::string pipe_record::cut_line(const std::string& reason) const {
  return "WAR connection cut, " + reason + ". session: " + session_name_ +
         ", client: " + client_text() + ", server: " + server_text() + ", type: " + type_text() +
         ", bytes in: " + bytes_in_text() + ", bytes out: " + bytes_out_text() + "\n";
}

// "N/A" doubles as the mark for unknown here, compared by content. Two known addresses with cipher
// "N/A" give false; a missing address or a known cipher gives true.
bool pipe_record::connect_line_due() const {
  return client_text() == not_available || server_text() == not_available ||
         cipher_text() != not_available;
}

}  // namespace zub
