#include "manager/dialog_checks.h"

#include <climits>

#include "manager/mgr_strings.h"
#include "manager/window_utils.h"
#include "platform/remote.h"

namespace zub {

long long leading_decimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT_MAX) return static_cast<long long>(INT_MAX) + 1;
  }
  return value;
}

std::vector<int> check_new_key(std::string_view name, std::string_view size_text) {
  std::vector<int> messages;
  if (name.empty()) messages.push_back(IDS_NAME_EMPTY);
  if (!IsValidObjectName(name)) messages.push_back(IDS_NAME_NOT_ALPHANUMERIC);
  const long long bits = leading_decimal(size_text);
  if (bits < min_key_bits) messages.push_back(IDS_KEY_TOO_SHORT);
  if (bits > max_key_bits) messages.push_back(IDS_KEY_TOO_LONG);
  return messages;
}

std::vector<int> check_certificate_name(std::string_view name) {
  if (name.empty()) return {IDS_NAME_EMPTY};
  if (!IsValidObjectName(name)) return {IDS_NAME_NOT_ALPHANUMERIC};
  return {};
}

std::vector<int> check_request_subject(std::string_view subject) {
  if (subject.empty()) return {IDS_NAME_EMPTY};
  return {};
}

std::vector<int> check_password(std::size_t length) {
  if (length == 0) return {IDS_PASSWORD_TOO_SHORT};
  if (length > max_password_bytes) return {IDS_PASSWORD_TOO_LONG};
  return {};
}

namespace {

// Characters of a UTF-8 text (bytes that do not continue a character).
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

}  // namespace

std::vector<int> check_new_password(std::string_view password, std::string_view confirmation) {
  std::vector<int> messages;
  if (character_count(password) < 8) messages.push_back(IDS_PASSWORD_TOO_SHORT);
  if (password.size() > max_password_bytes) messages.push_back(IDS_PASSWORD_TOO_LONG);
  if (confirmation != password) messages.push_back(IDS_PASSWORDS_DIFFER);
  return messages;
}

std::vector<int> check_partner(std::string_view pattern) {
  if (pattern.size() < 2) return {IDS_NAME_EMPTY};
  return {};
}

std::vector<int> check_computer_name(std::string_view typed) {
  if (computer_name(typed).empty()) return {IDS_REMOTE_NAME_EMPTY};
  return {};
}

std::vector<int> check_install_paths(std::string_view program, std::string_view config) {
  if (program.empty()) return {IDS_REMOTE_PROGRAM_EMPTY};
  if (config.empty()) return {IDS_REMOTE_CONFIG_EMPTY};
  return {};
}

}  // namespace zub
