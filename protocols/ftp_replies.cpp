#include "protocols/ftp_replies.h"

namespace zub {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The three digits at the front of a reply line, or empty when it has none.
std::string_view reply_code(std::string_view line) {
  if (line.size() < 4 || !is_digit(line[0]) || !is_digit(line[1]) || !is_digit(line[2]))
    return {};
  return line.substr(0, 3);
}

}  // namespace

void ftp_reply_tracker::command_sent(bool passive) {
  if (passive) {
    if (passive_.size() == max_waiting_passive) passive_.pop_front();
    passive_.push_back(sent_);
  }
  ++sent_;
}

ftp_reply_tracker::verdict ftp_reply_tracker::take_line(std::string_view line) {
  verdict answer = text;
  const std::string_view code = reply_code(line);
  if (!open_code_.empty()) {
    // Inside a multi-line reply only its own code and a blank end it.
    if (code == open_code_ && line[3] == ' ') {
      open_code_.clear();
      final_reply(code, answer);
    }
    return answer;
  }
  if (code.empty()) return answer;
  if (line[3] == '-')
    open_code_ = code;
  else if (line[3] == ' ')
    final_reply(code, answer);
  return answer;
}

void ftp_reply_tracker::final_reply(std::string_view code, verdict& answer) {
  if (code[0] == '1' || answered_ == sent_) return;  // preliminary, or answering nothing
  const std::uint64_t answering = answered_++;
  while (!passive_.empty() && passive_.front() < answering) passive_.pop_front();
  if (passive_.empty() || passive_.front() != answering) return;
  passive_.pop_front();
  if (code == "227") answer = passive_reply;
}

}  // namespace zub
