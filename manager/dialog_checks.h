// The tests the manager's dialogs run on OK, each giving the string-table numbers of the
// messages it shows, in the order shown (an empty list lets the dialog close).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zub {

// Key sizes the key dialog accepts: the store's minimum and an upper bound that keeps a
// generation within minutes.
inline constexpr int min_key_bits = 2048;
inline constexpr int max_key_bits = 16384;

// The longest password the manager keeps (its buffer holds 255 bytes and the terminator).
inline constexpr std::size_t max_password_bytes = 255;

// A decimal text read as the C library reads it (leading digits; none gives 0), saturating
// at the largest int instead of overflowing.
long long leading_decimal(std::string_view text);

// An object name's first failure: empty, characters other than letters, digits and "_", or
// one of the names the file's own sections use ("default", "keys", "certs", "roots", "ENV").
std::vector<int> check_object_name(std::string_view name);

// New key: every test runs and shows its message: the name's failure (above) or a name among
// `used_names` (the keys stored already); the size below the minimum or above the maximum.
std::vector<int> check_new_key(std::string_view name, std::string_view size_text,
                               const std::vector<std::string>& used_names);
// Whether a message of check_new_key is about the size (else about the name).
bool is_key_size_message(int message);

// Certificate name: the name's first failure.
std::vector<int> check_certificate_name(std::string_view name);

// Certificate request: an empty subject is refused, and one the command layer cannot read as
// a distinguished name (/K=V/...).
std::vector<int> check_request_subject(std::string_view subject);

// Password of a file being opened: empty is refused, and one longer than the manager keeps.
std::vector<int> check_password(std::size_t length);

// New password typed twice (UTF-8): shorter than 8 characters, longer than the manager keeps
// (in bytes), and a confirmation that differs (exact comparison) each show their message.
std::vector<int> check_new_password(std::string_view password, std::string_view confirmation);

// Partner: a pattern of fewer than 2 characters is refused.
std::vector<int> check_partner(std::string_view pattern);

// Open remote computer: a name that is empty once its leading backslashes are gone is refused.
std::vector<int> check_computer_name(std::string_view typed);

// Install service: the first failure only (an empty program path, then an empty
// configuration path).
std::vector<int> check_install_paths(std::string_view program, std::string_view config);

}  // namespace zub
