// The field lines of an HTTP request's header block and of a chunked body's trailer, as the
// request filter of an http session judges them. A field line is "name: value". The filter
// lets a request reach the server only when every server reads its lines as the filter did,
// so a line that some server reads otherwise refuses the request:
//  - a continuation line (a server may join it to the line above, or take it for a line of
//    its own), blanks before the colon, a name that is not a token;
//  - a control byte in the value (only visible ASCII, bytes beyond ASCII, blanks and tabs
//    are field content): a server that ends lines or values at a NUL, a vertical tab or a
//    form feed would read the rest as a line of its own;
//  - a name that reads as a framing or credential name once each '_' is read as '-'
//    (Content_Length, Transfer_Encoding, Proxy_Authorization, in any letter case): servers
//    that hand fields on as CGI variables read '_' and '-' alike, and would take the line for
//    the framing or credential field the filter did not see.
#pragma once

#include <cstdint>
#include <string_view>

namespace zub {

// The fields the filter acts on; every other name is `other`.
enum class http_field {
  other,
  authorization,
  proxy_authorization,
  connection,
  content_length,
  transfer_encoding,
};

struct http_field_line {
  std::string_view name;
  std::string_view value;  // blanks after the colon skipped
  http_field kind = http_field::other;
};

// Splits a field line (without its CR LF) at its colon and judges it; null when it is good,
// else the reason to refuse the request, ending in "\n".
const char* judge_field_line(std::string_view line, http_field_line& field);

// A credential the client sends of its own accord: it never reaches the server, which is to
// see the mapped name as the only credential (a server that is itself a proxy would act on
// Proxy-Authorization too).
inline bool is_client_credential(http_field kind) {
  return kind == http_field::authorization || kind == http_field::proxy_authorization;
}

// What the header block of one request says about its body, noted field by field.
struct http_body_framing {
  bool counted = false;  // a Content-Length line
  bool chunked = false;  // a Transfer-Encoding line (chunked is the only coding taken)
  std::uint64_t length = 0;

  bool has_body() const { return chunked || (counted && length > 0); }
  // Takes note of a framing field; null, or the reason to refuse the request.
  const char* note(const http_field_line& field);
};

}  // namespace zub
