/*
 * Cuts buffered bytes into CR LF lines, tells what kind of command or reply a line is, and
 * converts between six comma-separated numbers and an address with its port. The functions share
 * no state. The length cut_ftp_line gives includes the CR LF, and the functions that classify a
 * command or take its argument count on those two bytes being there.
 */
#include "protocols/ftp_lines.h"

#include <algorithm>
#include <cstring>

namespace zub {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower(text[i]) != lower(prefix[i])) return false;
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_letter_or_digit(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool ends_with_nocase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         starts_with_nocase(text.substr(text.size() - suffix.size()), suffix);
}

// The Telnet commands at the front of a command (IAC and the byte after it): clients send an
// interrupt and a data mark in front of ABOR, and of STAT during a transfer.
std::string_view without_telnet_commands(std::string_view text) {
  constexpr unsigned char interpret_as_command = 0xff;
  std::size_t at = 0;
  // Skips whole pairs only: FF F4 FF F2 before ABOR leaves ABOR, while a lone FF at the end stays
  // and makes the verb malformed.
  while (at + 1 < text.size() && static_cast<unsigned char>(text[at]) == interpret_as_command)
    at += 2;
  return text.substr(at);
}

// The command's verb: the text up to the first blank.
std::string_view verb_of(std::string_view line) {
  std::size_t end = line.find(' ');
  return line.substr(0, end == std::string_view::npos ? line.size() : end);
}

constexpr int max_number_digits = 3;
constexpr unsigned max_number = 255;

}  // namespace

ftp_line_cut cut_ftp_line(const char* data, int n) {
  // Only the first max_ftp_line bytes and the CR LF after them can hold the end of a line
  // that is short enough.
  const int window = n < max_ftp_line + 2 ? n : max_ftp_line + 2;
  if (const char* crlf = find_crlf(data, window))
    return {ftp_line_cut::complete, static_cast<int>(crlf - data) + 2};
  // With exactly max_ftp_line + 1 bytes, the last may be the CR of a line of full length whose LF
  // is still to come, so that case waits. Any other last byte, or one byte more without a CR LF,
  // means the line is too long.
  if (n > max_ftp_line + 1 || (n == max_ftp_line + 1 && data[max_ftp_line] != '\r'))
    return {ftp_line_cut::too_long, 0};
  return {ftp_line_cut::incomplete, 0};
}

ftp_command classify_ftp_command(std::string_view line) {
  const std::string_view text = line.substr(0, line.size() >= 2 ? line.size() - 2 : 0);
  // The cast keeps Telnet bytes such as 0xff from counting as control characters where char is
  // signed and they would be negative.
  for (char c : text)
    if (static_cast<unsigned char>(c) < ' ') return ftp_command::control_character;
  const std::string_view command = without_telnet_commands(text);
  if (starts_with_nocase(command, port_prefix)) return ftp_command::port;
  const std::string_view verb = verb_of(command);
  if (verb.empty() || !std::all_of(verb.begin(), verb.end(), is_letter_or_digit))
    return ftp_command::malformed_verb;
  // Comparing the sizes first makes this a match of the whole verb: PASVX is not PASV.
  auto is = [&](std::string_view name) {
    return verb.size() == name.size() && starts_with_nocase(verb, name);
  };
  if (is("PASV")) return ftp_command::passive;
  for (std::string_view extended : {"EPSV", "EPRT", "LPSV", "LPRT"})
    if (is(extended)) return ftp_command::extended_address;
  if (is("AUTH")) return ftp_command::security_exchange;
  // Needs something after the verb: "STAT /pub" is a control_listing, a bare STAT is other. Longer
  // verbs that end in STAT count too.
  if (ends_with_nocase(verb, "STAT") && verb.size() < command.size())
    return ftp_command::control_listing;
  return ftp_command::other;
}

bool is_passive_reply(std::string_view line) { return starts_with_nocase(line, passive_prefix); }

// The prefix is not compared here, so the caller must have recognised it already. A line too short
// for prefix and CR LF gives an empty argument.
std::string_view ftp_line_argument(std::string_view line, std::size_t prefix_length) {
  if (line.size() < prefix_length + 2) return {};
  return line.substr(prefix_length, line.size() - prefix_length - 2);
}

// Answers 0 on success and 1 on failure, when address and port stay zero. Text before the first
// digit is skipped, so the wording of a reply does no harm.
int parse_hostport(const char* text, int length, uint32_t& address, uint16_t& port) {
  address = 0;
  port = 0;
  int at = 0;
  while (at < length && !is_digit(text[at])) ++at;
  unsigned numbers[6] = {};
  int count = 0;
  while (count < 6 && at < length) {
    unsigned value = 0;
    int digits = 0;
    while (at < length && is_digit(text[at])) {
      // Stopping at the fourth digit also keeps value from overflowing on a long run of digits.
      if (++digits > max_number_digits) return 1;
      value = value * 10 + static_cast<unsigned>(text[at++] - '0');
    }
    if (value > max_number) return 1;
    numbers[count++] = value;
    // Whatever follows the sixth number, such as a closing bracket, is not looked at.
    if (count == 6) break;
    if (at >= length || text[at] != ',') break;
    ++at;
  }
  if (count != 6) return 1;
  // For 10,0,0,5,4,1 the address is 0x0a000005 and the port 4 * 256 + 1 = 1025.
  address = numbers[0] << 24 | numbers[1] << 16 | numbers[2] << 8 | numbers[3];
  port = static_cast<uint16_t>(numbers[4] << 8 | numbers[5]);
  return 0;
}

// The reverse of parse_hostport, high byte first: port 1025 ends the text as 4,1.
std::string format_hostport(uint32_t address, uint16_t port) {
  return std::to_string(address >> 24 & 0xff) + "," + std::to_string(address >> 16 & 0xff) +
         "," + std::to_string(address >> 8 & 0xff) + "," + std::to_string(address & 0xff) + "," +
         std::to_string(port >> 8 & 0xff) + "," + std::to_string(port & 0xff);
}

bool append_bytes(rwbuf& to, std::string_view bytes) {
  char* room = to.reserve(static_cast<int>(bytes.size()));
  if (!room) return false;
  std::memcpy(room, bytes.data(), bytes.size());
  to.commit(static_cast<int>(bytes.size()));
  return true;
}

}  // namespace zub
