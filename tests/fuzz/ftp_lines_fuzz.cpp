// Peer bytes through the FTP module's line handling, as both control ends take them: cut into
// CR LF lines of bounded length, each line classified as a command and judged as a reply, and
// the six numbers after a PORT or 227 prefix parsed. Nothing may throw or abort, and the
// verdicts keep their promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocols/ftp_lines.h"
#include "protocols/ftp_replies.h"

namespace {

using namespace zub;

void check(bool holds) {
  if (!holds) std::abort();
}

// What parses formats back to the same six numbers.
void check_numbers(std::string_view line, std::size_t prefix_length) {
  const std::string_view text = ftp_line_argument(line, prefix_length);
  uint32_t address = 0;
  uint16_t port = 0;
  if (parse_hostport(text.data(), static_cast<int>(text.size()), address, port) != 0) return;
  const std::string again = format_hostport(address, port);
  uint32_t again_address = 0;
  uint16_t again_port = 0;
  check(parse_hostport(again.data(), static_cast<int>(again.size()), again_address,
                       again_port) == 0);
  check(again_address == address && again_port == port);
}

int take(std::string_view line, ftp_reply_tracker& replies) {
  check(line.size() >= 2 && line.size() <= static_cast<std::size_t>(max_ftp_line) + 2);
  check(line.substr(line.size() - 2) == "\r\n");
  const ftp_command kind = classify_ftp_command(line);
  if (kind != ftp_command::control_character)
    for (char c : line.substr(0, line.size() - 2)) check(static_cast<unsigned char>(c) >= ' ');
  if (!replies.full())
    replies.command_sent(kind == ftp_command::passive ? ftp_reply_tracker::awaits::passive
                                                      : ftp_reply_tracker::awaits::reply);
  if (replies.take_line(line).kind == ftp_reply_tracker::verdict::passive_reply)
    check(is_passive_reply(line));
  check_numbers(line, port_prefix.size());
  check_numbers(line, passive_prefix.size());
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rwbuf buffer(nullptr);
  if (!append_bytes(buffer, std::string_view(reinterpret_cast<const char*>(data), size)))
    return 0;
  ftp_reply_tracker replies;
  scan_ftp_lines(buffer, nullptr, "line too long\n",
                 [&](std::string_view line) { return take(line, replies); });
  return 0;
}
