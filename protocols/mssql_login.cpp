#include "protocols/mssql_login.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace zub {

namespace {

tds_login_verdict refused(std::string message) {
  return {tds_login_verdict::refuse, std::move(message)};
}

int first_packet_length(const unsigned char* data) {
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
  std::memset(data + tds_login::name_offset, 0, tds_login::name_field);
  std::memcpy(data + tds_login::name_offset, mapped_name->data(), mapped_name->size());
  data[tds_login::name_length_offset] = static_cast<unsigned char>(mapped_name->size());
  return verdict;
}

}  // namespace zub
