/*
 * Turns what was typed into a dialog into a list of message numbers, without showing anything or
 * changing the input. Most checks stop at the first failure, while check_new_key and
 * check_new_password collect several, so the user can correct them in one go. Names go through
 * check_object_name, which key and certificate checks share, and key sizes through
 * leading_decimal.
 */
#include "manager/dialog_checks.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <string>

#include "manager/mgr_strings.h"
#include "manager/window_utils.h"
#include "platform/remote.h"
#include "secconf/secconf_keys.h"
#include "secconf/secconf_schema.h"

namespace zub {

// Leading blanks and tabs are skipped and reading stops at the first other non-digit: " 4096x"
// gives 4096, while "-5" and an empty text give 0.
long long leading_decimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Checked after every digit, so value is at most INT_MAX before the next multiplication and
    // cannot overflow 64 bits. Longer numbers give 2147483648, which is still above max_key_bits.
    if (value > INT_MAX) return static_cast<long long>(INT_MAX) + 1;
  }
  return value;
}

std::vector<int> check_object_name(std::string_view name) {
  if (name.empty()) return {IDS_NAME_EMPTY};
  if (!IsValidObjectName(name)) return {IDS_NAME_NOT_ALPHANUMERIC};
  // The name is copied into a string because a string_view need not end in a terminator, which the
  // C-style call needs.
  if (!secconf_valid_object_name(std::string(name).c_str())) return {IDS_NAME_RESERVED};
  return {};
}

std::vector<int> check_new_key(std::string_view name, std::string_view size_text,
                               const std::vector<std::string>& used_names) {
  std::vector<int> messages;
  if (name.empty()) messages.push_back(IDS_NAME_EMPTY);
  if (!IsValidObjectName(name)) messages.push_back(IDS_NAME_NOT_ALPHANUMERIC);
  // Runs only when the two tests above found nothing, so the one message it can still add is the
  // reserved name.
  if (messages.empty()) messages = check_object_name(name);
  // The comparison is exact, so "Web" does not clash with a stored "web".
  if (std::find(used_names.begin(), used_names.end(), name) != used_names.end())
    messages.push_back(IDS_KEY_EXISTS);
  // A size without leading digits reads as 0 and is reported as too short; 2048 and 16384
  // themselves pass.
  const long long bits = leading_decimal(size_text);
  if (bits < min_key_bits) messages.push_back(IDS_KEY_TOO_SHORT);
  if (bits > max_key_bits) messages.push_back(IDS_KEY_TOO_LONG);
  return messages;
}

bool is_key_size_message(int message) {
  return message == IDS_KEY_TOO_SHORT || message == IDS_KEY_TOO_LONG;
}

std::vector<int> check_certificate_name(std::string_view name) { return check_object_name(name); }

std::vector<int> check_request_subject(std::string_view subject) {
  if (subject.empty()) return {IDS_NAME_EMPTY};
  // Parsing is the test: the resulting name is owned here and freed at once, since only success or
  // failure matters.
  X509_NAME* parsed = parse_dn(std::string(subject).c_str());
  if (parsed == nullptr) {
    ERR_clear_error();  // the refusal is the message; nothing for a later error list
    return {IDS_SUBJECT_INVALID};
  }
  X509_NAME_free(parsed);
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
  // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 gives 0x80 for them. "é"
  // is the bytes C3 A9 and counts once.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

}  // namespace

std::vector<int> check_new_password(std::string_view password, std::string_view confirmation) {
  std::vector<int> messages;
  // The minimum counts characters but the maximum counts bytes, as the buffer does: eight times
  // "é" is long enough and takes 16 of the 255 bytes.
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
