#include "protocols/tns_redirect.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace zub {

const char* const tns_rewrite_too_long = "unexpected response (length) from oracle server\n";

namespace {

constexpr char opening[] = "(ADDRESS=(PROTOCOL=tcp)(DEV=";
constexpr int opening_size = sizeof opening - 1;
constexpr char host_key[] = ")(HOST=";
constexpr char port_key[] = ")(PORT=";
constexpr int key_size = sizeof host_key - 1;
constexpr char closing[] = "))";
constexpr int closing_size = sizeof closing - 1;
// An opening this close to the end cannot hold the keys and the closing.
constexpr int shortest_address = opening_size + 2 * key_size + closing_size;
// A host or port text this long is not an address.
constexpr int longest_field = 29;
constexpr int longest_dotted = 15;  // 255.255.255.255
constexpr int longest_port = 5;     // 65535
constexpr unsigned max_packet = 0xffff;
// The packet type in byte 4; a REDIRECT packet's redirect data length in bytes 8 and 9; the
// data of a DATA packet after its two bytes of data flags.
constexpr int type_offset = 4;
constexpr char redirect_type = 5;
constexpr char data_type = 6;
constexpr char resend_type = 11;
constexpr int redirect_length_offset = 8;
constexpr int data_offset = 10;

// Offset of the next `c` in [from, end), or end.
int next_of(const char* data, int from, int end, char c) {
  const void* at = from < end ? std::memchr(data + from, c, end - from) : nullptr;
  return at ? static_cast<int>(static_cast<const char*>(at) - data) : end;
}

bool is_at(const char* data, int at, const char* text, int size) {
  return std::memcmp(data + at, text, size) == 0;
}

tns_redirect passed(tns_redirect found, const char* message = nullptr) {
  found.verdict = tns_verdict::pass;
  found.message = message;
  return found;
}

tns_redirect refused(tns_redirect found, const char* message) {
  found.verdict = tns_verdict::refuse;
  found.message = message;
  return found;
}

// A dotted-decimal IPv4 address and nothing else (no names, no short or octal forms).
bool dotted_ipv4(const std::string& text, uint32_t& address) {
  in_addr parsed{};
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  address = ntohl(parsed.s_addr);
  return true;
}

bool decimal_port(const std::string& text, uint16_t& port) {
  if (text.empty()) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 0xffff) return false;
  }
  port = static_cast<uint16_t>(value);
  return true;
}

// Looks for the address text in [from, end); the packet that holds it is already noted in
// `found`.
tns_redirect parse_address(const char* data, int from, int end, tns_redirect found) {
  for (;;) {
    int open = next_of(data, from, end, '(');
    if (open == end || end - open <= shortest_address) return passed(found);
    if (!is_at(data, open, opening, opening_size)) {
      from = open + 1;
      continue;
    }
    int host_key_at = next_of(data, open + opening_size, end, ')');
    if (end - host_key_at < key_size + 1) return passed(found, "tns redirect too short (hosts)\n");
    if (!is_at(data, host_key_at, host_key, key_size))
      return passed(found, "unexpected response (hosts) from oracle server\n");
    int host_at = host_key_at + key_size;
    int port_key_at = next_of(data, host_at, end, ')');
    if (end - port_key_at < key_size + 1) return passed(found, "tns redirect too short (ports)\n");
    if (!is_at(data, port_key_at, port_key, key_size))
      return passed(found, "unexpected response (ports) from oracle server\n");
    int port_at = port_key_at + key_size;
    int closing_at = next_of(data, port_at, end, ')');
    if (end - closing_at < closing_size) return passed(found, "tns redirect too short (ends)\n");
    if (!is_at(data, closing_at, closing, closing_size))
      return passed(found, "unexpected response (ends) from oracle server\n");
    if (port_key_at - host_at > longest_field || closing_at - port_at > longest_field)
      return passed(found, "unexpected response (length) from oracle server\n");

    // An address the data end could not connect to, or would look up by name, is not
    // carried: the connection closes instead of sending the client somewhere unintended.
    if (!dotted_ipv4(std::string(data + host_at, port_key_at - host_at), found.address))
      return refused(found, "unexpected response (hosts) from oracle server\n");
    if (!decimal_port(std::string(data + port_at, closing_at - port_at), found.port))
      return refused(found, "unexpected response (ports) from oracle server\n");
    found.verdict = tns_verdict::redirect;
    found.host_at = host_at;
    found.closing_at = closing_at;
    return found;
  }
}

unsigned length_at(const char* data, int at) {
  return (static_cast<unsigned char>(data[at]) << 8) | static_cast<unsigned char>(data[at + 1]);
}

void put_length(char* out, int at, unsigned value) {
  out[at] = static_cast<char>(value >> 8);
  out[at + 1] = static_cast<char>(value & 0xff);
}

bool is_packet_of_type(const char* data, int at, int packet_length, int type) {
  return packet_length > type_offset && data[at + type_offset] == type;
}

// A REDIRECT packet that was not carried sends its client around the tunnel: it closes the
// connection, with the reason the address parse gave where it gave one of its own.
tns_redirect refused_redirect(tns_redirect found) {
  const char* reason = found.message;
  constexpr std::string_view unexpected = "unexpected response";
  if (!reason || std::string_view(reason).substr(0, unexpected.size()) != unexpected)
    reason = "unexpected response (redirect) from oracle server\n";
  return refused(found, reason);
}

// The address in the redirect data of the DATA packet behind a REDIRECT packet that holds
// only the data's length.
tns_redirect examine_redirect_data(const char* data, int length, tns_redirect found) {
  const int at = found.packet_length;
  if (length - at < 2 || static_cast<int>(length_at(data, at)) > length - at) {
    found.awaiting_redirect_data = true;
    return found;
  }
  const int packet_length = static_cast<int>(length_at(data, at));
  const int data_at = at + data_offset;
  const int data_end = data_at + static_cast<int>(length_at(data, redirect_length_offset));
  if (packet_length < data_offset || !is_packet_of_type(data, at, packet_length, data_type) ||
      data_end > at + packet_length)
    return refused_redirect(found);
  found.address_packet_at = at;
  found.address_packet_length = packet_length;
  found.data_length_at = redirect_length_offset;
  found = parse_address(data, data_at, data_end, found);
  return found.verdict == tns_verdict::redirect ? found : refused_redirect(found);
}

}  // namespace

tns_redirect examine_tns_first_packet(const char* data, int length) {
  tns_redirect found;
  if (length < 2) return found;
  found.packet_length = static_cast<int>(length_at(data, 0));
  if (found.packet_length > length) return found;
  found.address_packet_length = found.packet_length;
  tns_redirect first = parse_address(data, 0, found.packet_length, found);
  if (!is_packet_of_type(data, 0, found.packet_length, redirect_type) ||
      first.verdict == tns_verdict::redirect || first.verdict == tns_verdict::refuse)
    return first;
  // A REDIRECT packet without an address of its own: its data follows in a DATA packet.
  if (found.packet_length == data_offset) return examine_redirect_data(data, length, found);
  return refused_redirect(first);
}

int tns_resend_length(const char* data, int length) {
  if (length < 2) return 0;
  const int packet_length = static_cast<int>(length_at(data, 0));
  if (packet_length > length || !is_packet_of_type(data, 0, packet_length, resend_type)) return 0;
  return packet_length;
}

int tns_rewrite_room(const tns_redirect& found, int length) {
  return found.host_at + longest_dotted + key_size + longest_port + (length - found.closing_at);
}

int rewrite_tns_redirect(const char* data, int length, const tns_redirect& found, uint32_t host,
                         uint16_t port, char* out) {
  char address[longest_dotted + key_size + longest_port + 1];
  int address_size = std::snprintf(address, sizeof address, "%u.%u.%u.%u%s%u", host >> 24,
                                   (host >> 16) & 0xff, (host >> 8) & 0xff, host & 0xff,
                                   port_key, static_cast<unsigned>(port));
  const int growth = address_size - (found.closing_at - found.host_at);
  const long packet = long{found.address_packet_length} + growth;
  const long redirect_data =
      found.data_length_at < 0 ? 0 : long{length_at(data, found.data_length_at)} + growth;
  if (packet > long{max_packet} || redirect_data > long{max_packet} || redirect_data < 0) return -1;

  char* at = out;
  std::memcpy(at, data, found.host_at);
  at += found.host_at;
  std::memcpy(at, address, address_size);
  at += address_size;
  std::memcpy(at, data + found.closing_at, length - found.closing_at);
  // Only the lengths of the examined packets change; the packets behind them keep theirs.
  put_length(out, found.address_packet_at, static_cast<unsigned>(packet));
  if (found.data_length_at >= 0)
    put_length(out, found.data_length_at, static_cast<unsigned>(redirect_data));
  return length + growth;
}

}  // namespace zub
