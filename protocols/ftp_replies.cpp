#include "protocols/ftp_replies.h"

namespace zub {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The three digits at the front of a reply line, followed by a blank, a hyphen or the line's
// end; empty when it has none.
std::string_view reply_code(std::string_view line) {
  if (line.size() < 5 || !is_digit(line[0]) || !is_digit(line[1]) || !is_digit(line[2]))
    return {};
  if (line[3] != ' ' && line[3] != '-' && line.substr(3) != "\r\n") return {};
  return line.substr(0, 3);
}

bool is_preliminary(std::string_view code) { return code[0] == '1'; }

}  // namespace

ftp_reply_tracker::ftp_reply_tracker() { waiting_.push_back({entry::greeting, {}}); }

void ftp_reply_tracker::command_sent(awaits what, uint32_t port_address, uint16_t port_port) {
  entry::kind_type kind = entry::reply;
  if (what == awaits::passive) kind = entry::passive;
  if (what == awaits::passive_for_port) kind = entry::passive_for_port;
  waiting_.push_back({kind, {}, port_address, port_port});
}

void ftp_reply_tracker::answer_here(std::string_view reply) {
  waiting_.push_back({entry::own_reply, std::string(reply)});
}

bool ftp_reply_tracker::take_own_reply(std::string& reply) {
  if (waiting_.empty() || waiting_.front().kind != entry::own_reply) return false;
  reply = std::move(waiting_.front().own_text);
  waiting_.pop_front();
  return true;
}

ftp_reply_tracker::verdict ftp_reply_tracker::take_line(std::string_view line) {
  const std::string_view code = reply_code(line);
  if (!open_code_.empty()) {
    // Inside a multi-line reply only its own code and a blank (or the line's end) end it.
    const bool ends = code == open_code_ && line[3] != '-';
    const verdict answer = line_of_reply(ends, code);
    if (ends) open_code_.clear();
    return answer;
  }
  // A line that is no reply answers nothing.
  if (code.empty()) return {};
  // A reply answers the command that waits longest when its first line comes; the agent's
  // own replies never wait at the front (they go out as soon as they are due).
  open_answers_ = !waiting_.empty() && waiting_.front().kind != entry::own_reply;
  if (line[3] == '-') {
    open_code_ = code;
    return line_of_reply(false, code);
  }
  return line_of_reply(true, code);
}

ftp_reply_tracker::verdict ftp_reply_tracker::line_of_reply(bool final, std::string_view code) {
  if (!open_answers_) return {};
  const entry& answered = waiting_.front();
  const bool own_passive = answered.kind == entry::passive_for_port;
  verdict answer;
  if (own_passive) answer = {verdict::hidden, answered.port_address, answered.port_port};
  if (!final || is_preliminary(code)) return answer;
  if (answered.kind == entry::passive && code == "227") answer.kind = verdict::passive_reply;
  if (own_passive) answer.kind = code == "227" ? verdict::port_accepted : verdict::port_refused;
  waiting_.pop_front();
  open_answers_ = false;
  return answer;
}

}  // namespace zub
