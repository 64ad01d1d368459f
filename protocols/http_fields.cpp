/*
 * Judges field lines one at a time and gathers what they say about the body's length.
 * judge_field_line splits and checks a line and sets its kind; http_body_framing::note then takes
 * that result and refuses repeated or conflicting framing. Both return null for a good line,
 * otherwise a constant message. The name and value are views into the caller's line, so they must
 * not outlive its buffer.
 */
#include "protocols/http_fields.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace zub {

namespace {

struct known_name {
  const char* name;
  http_field kind;
};

constexpr known_name known_names[] = {
    {"Authorization", http_field::authorization},
    {"Proxy-Authorization", http_field::proxy_authorization},
    {"Connection", http_field::connection},
    {"Content-Length", http_field::content_length},
    {"Transfer-Encoding", http_field::transfer_encoding},
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Letter case ignored; with `underscore_as_dash`, '_' in the text matches '-' in the word.
bool same_name(std::string_view text, std::string_view word, bool underscore_as_dash) {
  return text.size() == word.size() &&
         std::equal(text.begin(), text.end(), word.begin(), [&](char a, char b) {
           if (underscore_as_dash && a == '_') a = '-';
           return lower(a) == lower(b);
         });
}

// The characters of a token (RFC 9110), of which a field name is made.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating NUL of its string, so without the first test a NUL byte
  // would count as a token character.
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Field content: visible ASCII, bytes beyond ASCII (obs-text), blanks and tabs.
bool is_field_content(char c) {
  // Where char is signed, bytes from 0x80 up would be negative and fail the comparison without
  // this cast.
  const auto byte = static_cast<unsigned char>(c);
  return is_blank(c) || (byte > 0x20 && byte != 0x7f);
}

http_field kind_of(std::string_view name) {
  for (const known_name& known : known_names)
    if (same_name(name, known.name, false)) return known.kind;
  return http_field::other;
}

bool spelt_with_underscore(std::string_view name) {
  if (name.find('_') == std::string_view::npos) return false;
  // An '_' can only match where the table has a dash: Content_Length is caught, while
  // Author_ization matches nothing.
  return std::any_of(std::begin(known_names), std::end(known_names), [&](const known_name& k) {
    return k.kind != http_field::connection && same_name(name, k.name, true);
  });
}

// A Content-Length value: decimal digits only, at most 2^63 - 1; false otherwise.
bool parse_content_length(std::string_view value, std::uint64_t& length) {
  if (value.empty()) return false;
  constexpr std::uint64_t limit = std::numeric_limits<std::int64_t>::max();
  length = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tested before multiplying, so length cannot overflow. With length 922337203685477580, a
    // digit 7 gives exactly 2^63 - 1 and passes; for 8 the bound drops to 922337203685477579 and
    // the value is refused.
    if (length > (limit - digit) / 10) return false;
    length = length * 10 + digit;
  }
  return true;
}

}  // namespace

// On a fault, field may be only partly filled. The request filter calls this a second time on
// judged lines and ignores the verdict, so the result must depend on the line alone.
const char* judge_field_line(std::string_view line, http_field_line& field) {
  if (!line.empty() && is_blank(line.front())) return "bad HTTP header line. continuation line\n";
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return "bad HTTP header line. missing colon\n";
  field.name = line.substr(0, colon);
  if (std::any_of(field.name.begin(), field.name.end(), is_blank))
    return "bad HTTP header line. blank before colon\n";
  // all_of is true for an empty range, so a line such as ":x" needs the separate empty test.
  if (field.name.empty() || !std::all_of(field.name.begin(), field.name.end(), is_token_char))
    return "bad HTTP header line. name is not a token\n";
  if (spelt_with_underscore(field.name))
    return "bad HTTP header line. framing or credential name spelt with '_'\n";
  const std::string_view value = line.substr(colon + 1);
  if (!std::all_of(value.begin(), value.end(), is_field_content))
    return "bad HTTP header line. control character in value\n";
  // A blank value makes the search return npos; min turns that into the size, giving an empty view
  // where substr would throw. Trailing blanks stay, so "5 " is later refused as a Content-Length.
  field.value = value.substr(std::min(value.size(), value.find_first_not_of(" \t")));
  field.kind = kind_of(field.name);
  return nullptr;
}

const char* http_body_framing::note(const http_field_line& field) {
  if (field.kind == http_field::content_length) {
    // A second Content-Length is refused even when it repeats the same number.
    if (counted) return "HTTP protocol: repeated Content-Length\n";
    counted = true;
    if (!parse_content_length(field.value, length)) return "HTTP protocol: bad Content-Length\n";
  } else if (field.kind == http_field::transfer_encoding) {
    if (chunked) return "HTTP protocol: repeated Transfer-Encoding\n";
    chunked = true;
    // The whole value must match, so a list such as "gzip, chunked" is refused.
    if (!same_name(field.value, "chunked", false))
      return "HTTP protocol: unknown Transfer-Encoding\n";
  } else {
    return nullptr;
  }
  // Tested after either framing field, so the conflict is found whichever of the two comes first.
  if (counted && chunked) return "HTTP protocol: Content-Length and Transfer-Encoding together\n";
  return nullptr;
}

}  // namespace zub
