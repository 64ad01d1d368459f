#include "protocols/tns_redirect.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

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

// Looks for the address text in [0, end) of the first packet.
tns_redirect parse_address(const char* data, int end, tns_redirect found) {
  for (int from = 0;;) {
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

}  // namespace

tns_redirect examine_tns_first_packet(const char* data, int length) {
  tns_redirect found;
  if (length < 2) return found;
  found.packet_length = (static_cast<unsigned char>(data[0]) << 8) |
                        static_cast<unsigned char>(data[1]);
  if (found.packet_length > length) return found;
  return parse_address(data, found.packet_length, found);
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
  int tail = found.packet_length - found.closing_at;
  unsigned packet = static_cast<unsigned>(found.host_at + address_size + tail);
  if (packet > max_packet) return -1;

  char* at = out;
  std::memcpy(at, data, found.host_at);
  at += found.host_at;
  std::memcpy(at, address, address_size);
  at += address_size;
  std::memcpy(at, data + found.closing_at, tail);
  at += tail;
  // Only the first packet's length changes; the packets behind it keep theirs.
  out[0] = static_cast<char>(packet >> 8);
  out[1] = static_cast<char>(packet & 0xff);
  int rest = length - found.packet_length;
  std::memcpy(at, data + found.packet_length, rest);
  return static_cast<int>(packet) + rest;
}

}  // namespace zub
