/*
 * Rewrites the user name in the first TDS login packet, then follows the packet boundaries so that
 * a second login record is caught. While login_ is not_mapped, tds_login_filter::run hands the
 * front of the input to map_tds_login, which waits, refuses or changes the name in place; after a
 * pass it walks the bytes and calls judge_header at each packet start. login_ and packet_left_
 * persist between runs because a packet may arrive in several reads. Bytes are copied to the
 * output only after the whole walk has found no fault.
 */
#include "protocols/mssql_login.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace zub {

namespace {

tds_login_verdict refused(std::string message) {
  return {tds_login_verdict::refuse, std::move(message)};
}

int first_packet_length(const unsigned char* data) {
  // The bytes 0x02 0x58 give 2 * 256 + 88 = 600. Callers first check that four bytes have arrived.
  return (data[tds_login::length_offset] << 8) | data[tds_login::length_offset + 1];
}

// The name in the packet: up to the first zero byte of its field.
std::string client_user_name(const unsigned char* data) {
  const char* field = reinterpret_cast<const char*>(data + tds_login::name_offset);
  return std::string(field, strnlen(field, tds_login::name_field));
}

}  // namespace

std::string printable_text(const std::string& text) {
  std::string shown;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      shown += '\\';
      shown += c;
    } else if (byte >= 0x20 && byte < 0x7f) {
      shown += c;
    } else {
      // Room for four characters and the terminator: a line feed becomes \x0a.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
    }
  }
  return shown;
}

tds_login_verdict map_tds_login(unsigned char* data, int length, const std::string* mapped_name) {
  if (length < 1) return {};
  if (data[0] != tds_login::packet_type)
    return refused("First packet for SQL login module is not a TDS 4.2/5.0 login (packet type " +
                   std::to_string(data[0]) + ")\n");
  // One byte is enough to refuse a wrong type, but the length needs four. Waiting changes nothing,
  // so the next call starts again from the first byte.
  if (length < tds_login::length_offset + 2) return {};
  if (first_packet_length(data) < tds_login::least_first_packet)
    return refused(
        "First packet for SQL login module is too short to hold the user name (packet length " +
        std::to_string(first_packet_length(data)) + ")\n");
  // Nothing reaches the server before the part of the packet that holds the name is there.
  if (length < tds_login::examined_bytes) return {};
  if (!mapped_name) return refused("program error. pair is 0\n");
  if (mapped_name->empty()) return refused("Missing mapped named for SQL login module\n");
  // A cut name would log in as another user.
  if (mapped_name->size() > static_cast<std::size_t>(tds_login::name_field))
    return refused("Mapped name for SQL login module is longer than 30 characters\n");

  tds_login_verdict verdict{tds_login_verdict::pass, {}};
  const std::string old_name = client_user_name(data);
  if (old_name != *mapped_name)
    verdict.message =
        "WAR Warning! Old username \"" + printable_text(old_name) + "\" is incorrect.\n";
  // Clearing all 30 bytes removes the tail of a longer old name: "bob" written over
  // "administrator" would otherwise read "bobinistrator".
  std::memset(data + tds_login::name_offset, 0, tds_login::name_field);
  std::memcpy(data + tds_login::name_offset, mapped_name->data(), mapped_name->size());
  data[tds_login::name_length_offset] = static_cast<unsigned char>(mapped_name->size());
  return verdict;
}

std::string tds_login_filter::judge_header(const unsigned char* header) {
  const int type = header[0];
  const int length = first_packet_length(header);
  if (length < tds_login::header_size)
    return "TDS packet for SQL login module is shorter than its header (packet length " +
           std::to_string(length) + ")\n";
  if (type == tds_login::packet_type) {
    if (login_ == login::complete)
      return "Second login record for SQL login module after the login\n";
    const bool last = (header[tds_login::status_offset] & tds_login::last_packet_bit) != 0;
    // While the record is open the next header must be a login packet too; once it is complete,
    // other types pass and a login packet is refused.
    login_ = last ? login::complete : login::open;
  } else if (login_ == login::open) {
    return "Login record for SQL login module is broken by a packet of type " +
           std::to_string(type) + "\n";
  }
  packet_left_ = static_cast<std::uint32_t>(length);
  return {};
}

tds_login_filter::verdict tds_login_filter::run(rwbuf& input, rwbuf& output,
                                                const std::string* mapped_name) {
  int length = 0;
  auto* data = reinterpret_cast<unsigned char*>(input.data(length));
  if (!data || length == 0) return {};
  verdict result;
  if (login_ == login::not_mapped) {
    tds_login_verdict mapped = map_tds_login(data, length, mapped_name);
    if (mapped.what == tds_login_verdict::wait) return {};
    if (mapped.what == tds_login_verdict::refuse) return {true, std::move(mapped.message)};
    result.message = std::move(mapped.message);
  }
  // The bytes that may pass: whole packets and the part of the last one that arrived; a
  // header passes only once it has been judged.
  int judged = 0;
  // With 700 bytes waiting and a first packet of 600, the header at 600 is judged next; if it
  // announces 300, the 100 bytes present pass and packet_left_ keeps 200 for the next run.
  while (judged < length) {
    if (packet_left_ > 0) {
      const auto n =
          std::min<std::uint32_t>(packet_left_, static_cast<std::uint32_t>(length - judged));
      judged += static_cast<int>(n);
      packet_left_ -= n;
      continue;
    }
    // judge_header reads four bytes, so one to three bytes of a header stay in the input until
    // more arrive.
    if (length - judged < tds_login::length_offset + 2) break;
    std::string fault = judge_header(data + judged);
    if (!fault.empty()) return {true, std::move(fault)};
  }
  if (judged == 0) return result;
  char* room = output.reserve(judged);
  if (!room) return {true, "out of memory\n"};
  std::memcpy(room, data, static_cast<std::size_t>(judged));
  output.commit(judged);
  input.consume(judged);
  return result;
}

}  // namespace zub
