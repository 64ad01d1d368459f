#include "tunnel/pipe_record.h"

#include <atomic>

#include "tunnel/connection_data.h"
#include "tunnel/pairsocket.h"
#include "tunnel/sslpairsocket.h"

namespace zub {

namespace {

constexpr const char* not_available = "N/A";

// Ids grow over the whole life of the process, across sessions and rebuilds.
std::atomic<int> next_record_id{0};

std::string known_or_na(const std::string& text) { return text.empty() ? not_available : text; }

}  // namespace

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

std::string pipe_record::plain_address() const {
  pairsocket* end = plain_end();
  return end ? known_or_na(end->peer_address_text()) : not_available;
}

std::string pipe_record::ssl_address() const {
  sslpairsocket* end = ssl_end();
  return end ? known_or_na(end->peer_address_text()) : not_available;
}

std::string pipe_record::type_text() const {
  pairsocket* end = plain_end();
  return end ? end->kind_name() : not_available;
}

std::string pipe_record::client_text() const {
  return direction_ == server_direction ? ssl_address() : plain_address();
}

std::string pipe_record::server_text() const {
  return direction_ == server_direction ? plain_address() : ssl_address();
}

std::string pipe_record::cipher_text() const {
  sslpairsocket* end = ssl_end();
  return end ? known_or_na(end->cipher_copy()) : not_available;
}

std::string pipe_record::dname_text() const {
  sslpairsocket* end = ssl_end();
  return end ? known_or_na(end->subject_copy()) : not_available;
}

std::string pipe_record::seconds_text() const {
  if (pairsocket* end = plain_end()) return std::to_string(static_cast<long>(end->age()));
  if (sslpairsocket* end = ssl_end()) return std::to_string(static_cast<long>(end->age()));
  return not_available;
}

std::string pipe_record::bytes_in_text() const {
  pairsocket* end = plain_end();
  return end ? std::to_string(static_cast<long>(end->bytes_written())) : not_available;
}

std::string pipe_record::bytes_out_text() const {
  sslpairsocket* end = ssl_end();
  return end ? std::to_string(static_cast<long>(end->bytes_written())) : not_available;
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

bool pipe_record::connect_line_due() const {
  return client_text() == not_available || server_text() == not_available ||
         cipher_text() != not_available;
}

}  // namespace zub
