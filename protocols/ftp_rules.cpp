#include "protocols/ftp_rules.h"

#include <arpa/inet.h>

#include "protocols/ftp_lines.h"
#include "tunnel/partner_check.h"

namespace zub {

namespace {

using awaits = ftp_reply_tracker::awaits;
using verdict = ftp_reply_tracker::verdict;

// The reply line without its CR LF.
std::string_view without_end(std::string_view line) {
  return line.size() >= 2 ? line.substr(0, line.size() - 2) : line;
}

}  // namespace

std::string refusal_of_port(std::string_view reply) {
  if (!reply.empty() && (reply[0] == '4' || reply[0] == '5')) return std::string(reply);
  return "425 Can't open data connection: the FTP server answered PASV with " +
         std::string(without_end(reply)) + "\r\n";
}

int ftp_rules::take_command(std::string_view line) {
  if (replies_.full()) return 0;
  int result = 1;
  switch (classify_ftp_command(line)) {
    case ftp_command::extended_address:
    case ftp_command::security_exchange:
      answer_here(not_implemented_reply);
      break;
    case ftp_command::control_character:
      answer_here(control_character_reply);
      break;
    case ftp_command::control_listing:
      answer_here(control_listing_reply);
      break;
    case ftp_command::malformed_verb:
      answer_here(malformed_verb_reply);
      break;
    case ftp_command::port:
      result = ends_.carries_data() ? take_port(line) : 1;
      break;
    case ftp_command::passive:
      // Without the other agent there is no data connection to offer for it.
      result = ends_.carries_data() ? send(line, awaits::passive) : 1;
      break;
    case ftp_command::other:
      result = send(line, awaits::reply);
      break;
  }
  if (result == -1) return -1;
  return send_due_replies();
}

int ftp_rules::take_reply(std::string_view line) {
  if (take_judged_reply(line, replies_.take_line(line)) == -1) return -1;
  return send_due_replies();
}

int ftp_rules::send(std::string_view line, awaits what, uint32_t port_address, uint16_t port_port) {
  replies_.command_sent(what, port_address, port_port);
  return ends_.to_server(line) ? 1 : -1;
}

int ftp_rules::pass_to_client(std::string_view line) { return ends_.to_client(line) ? 1 : -1; }

int ftp_rules::send_due_replies() {
  std::string reply;
  while (replies_.take_own_reply(reply))
    if (!ends_.to_client(reply)) return -1;
  return 1;
}

bool ftp_rules::numbers_of(std::string_view line, std::size_t prefix_length, const char* failure,
                           uint32_t& address, uint16_t& port) {
  const std::string_view numbers = ftp_line_argument(line, prefix_length);
  if (parse_hostport(numbers.data(), static_cast<int>(numbers.size()), address, port) == 0)
    return true;
  ends_.report(failure);
  return false;
}

int ftp_client_rules::take_port(std::string_view line) {
  uint32_t address = 0, local = 0, client = 0;
  uint16_t port = 0;
  if (!numbers_of(line, port_prefix.size(), "unable to decode PORT command parameters\n", address,
                  port) ||
      !ends_.control_addresses(local, client))
    return -1;
  // The agent connects only to the FTP client's own data listener.
  if (address != client) {
    answer_here(port_refused_reply);
    return 1;
  }
  ends_.drop_data();
  if (!ends_.open_active(address, port)) return -1;
  return send(line, awaits::reply);
}

int ftp_client_rules::take_judged_reply(std::string_view line, const verdict& v) {
  if (v.kind == verdict::passive_reply) return open_passive(line);
  return pass_to_client(line);
}

int ftp_client_rules::open_passive(std::string_view line) {
  // Without the server-mode agent there is no data connection to offer.
  if (!ends_.carries_data()) return 1;
  uint32_t address = 0, local = 0, client = 0;
  uint16_t port = 0, listener_port = 0;
  if (!numbers_of(line, passive_prefix.size(), "unable to decode 227 response parameters\n",
                  address, port) ||
      !ends_.control_addresses(local, client))
    return -1;
  ends_.drop_data();
  if (!ends_.open_passive(address, port, listener_port)) return -1;
  return pass_to_client(std::string(passive_prefix) + format_hostport(local, listener_port) +
                        "\r\n");
}

int ftp_server_rules::take_port(std::string_view line) {
  uint32_t address = 0;
  uint16_t port = 0;
  if (!numbers_of(line, port_prefix.size(), "unable to decode PORT command parameters\n", address,
                  port))
    return -1;
  // A new PORT ends the transfer still under way, as it would at the server.
  ends_.drop_data();
  return send(passive_command, awaits::passive_for_port, address, port);
}

int ftp_server_rules::take_judged_reply(std::string_view line, const verdict& v) {
  switch (v.kind) {
    case verdict::passive_reply:
      // Without the client-mode agent nobody would take the data connection.
      if (!ends_.carries_data()) return 1;
      if (connect_for(line, v) == -1) return -1;
      return pass_to_client(line);
    case verdict::port_accepted:
      if (connect_for(line, v) == -1) return -1;
      return pass_to_client(port_accepted_reply);
    case verdict::port_refused:
      return pass_to_client(refusal_of_port(line));
    case verdict::hidden:
      return 1;
    case verdict::text:
      break;
  }
  return pass_to_client(line);
}

int ftp_server_rules::connect_for(std::string_view line, const verdict& v) {
  uint32_t announced = 0, target = 0;
  uint16_t port = 0;
  if (!numbers_of(line, passive_prefix.size(), "unable to decode 227 answer parameters\n",
                  announced, port) ||
      !data_target(announced, target))
    return -1;
  // The client-mode agent names a client's PASV by the reply's numbers, a PORT by its own.
  const conid header = v.kind == verdict::passive_reply ? conid(0, 1, announced, port)
                                                        : conid(0, 0, v.port_address, v.port_port);
  ends_.drop_data();
  return ends_.connect_data(target, port, header) ? 1 : -1;
}

bool ftp_server_rules::data_target(uint32_t announced, uint32_t& target) {
  uint32_t local = 0;
  if (!ends_.control_addresses(local, target)) return false;
  if (announced != target && !announced_other_host_) {
    announced_other_host_ = true;
    ends_.report("WAR the FTP server names " + dotted_address(htonl(announced)) +
                 " in its passive replies; the agent connects to the server's own address " +
                 dotted_address(htonl(target)) + " instead\n");
  }
  return true;
}

}  // namespace zub
