#include "protocols/http_request_filter.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace zub {

namespace {

// The methods and versions a request line may carry, compared exactly.
constexpr const char* methods[] = {"OPTIONS", "GET", "HEAD", "PUT", "POST", "DELETE", "TRACE"};
constexpr const char* versions[] = {"HTTP/1.1", "HTTP/1.0"};

// Chunk sizes of more hexadecimal digits would not fit the 64-bit count.
constexpr int max_chunk_size_digits = 16;

enum class scan { complete, incomplete, bare };

struct scanned {
  scan kind;
  int length;  // with its terminator, when complete
};

// The first line of the bytes: complete with its CR LF, incomplete, or holding a CR or LF that
// is not part of a CR LF pair (which a lenient server would take for a line end of its own).
scanned scan_line(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') return {scan::bare, 0};
    if (bytes[i] != '\r') continue;
    if (i + 1 == bytes.size()) return {scan::incomplete, 0};
    if (bytes[i + 1] != '\n') return {scan::bare, 0};
    return {scan::complete, static_cast<int>(i + 2)};
  }
  return {scan::incomplete, 0};
}

// Lines up to and including the first empty one.
scanned scan_block(std::string_view bytes) {
  std::size_t at = 0;
  for (;;) {
    scanned line = scan_line(bytes.substr(at));
    if (line.kind != scan::complete) return line;
    at += static_cast<std::size_t>(line.length);
    if (line.length == 2) return {scan::complete, static_cast<int>(at)};
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view skip_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  return text;
}

bool equal_ignoring_case(std::string_view text, std::string_view word) {
  return text.size() == word.size() &&
         std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(a) == lower(b);
         });
}

bool is_one_of(std::string_view text, const auto& table) {
  return std::any_of(std::begin(table), std::end(table),
                     [&](const char* entry) { return text == entry; });
}

// A Content-Length value: decimal digits only, at most 2^63 - 1; false otherwise.
bool parse_content_length(std::string_view value, std::uint64_t& length) {
  if (value.empty()) return false;
  constexpr std::uint64_t limit = std::numeric_limits<std::int64_t>::max();
  length = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (length > (limit - digit) / 10) return false;
    length = length * 10 + digit;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A chunk-size line (without its CR LF): hexadecimal digits, then, after blanks, nothing or a
// chunk extension, which begins with ';' and is ignored. Anything else after the digits is
// refused rather than ignored: a server whose number parser is lenient reads "0x1e" or "1_0"
// as another size than the digits before the 'x' or '_', and the two would then disagree on
// where the body ends and the next request begins.
bool parse_chunk_size(std::string_view line, std::uint64_t& size) {
  std::size_t digits = 0;
  size = 0;
  for (; digits < line.size() && hex_value(line[digits]) >= 0; ++digits) {
    if (digits == max_chunk_size_digits) return false;
    size = size * 16 + static_cast<unsigned>(hex_value(line[digits]));
  }
  if (digits == 0) return false;
  const std::string_view after = skip_blanks(line.substr(digits));
  return after.empty() || after.front() == ';';
}

// Bytes that would break the "name:name" pair or the header line it is sent in.
bool usable_in_credentials(const std::string& name) {
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == ':' || byte < 0x20 || byte == 0x7f;
  });
}

// The characters of a token (RFC 9110), of which a field name is made.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// One field line of a header block or a trailer (without its CR LF), split at its colon.
struct field {
  std::string_view name;
  std::string_view value;  // blanks after the colon skipped
};

// Splits a field line; null when it is good, else the reason to refuse it. A name that is not
// a token could be read by a server as another name (or end a name early), so it is refused
// rather than judged by its look.
const char* split_field(std::string_view line, field& split) {
  if (!line.empty() && is_blank(line.front())) return "bad HTTP header line. continuation line\n";
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return "bad HTTP header line. missing colon\n";
  split.name = line.substr(0, colon);
  if (std::any_of(split.name.begin(), split.name.end(), is_blank))
    return "bad HTTP header line. blank before colon\n";
  if (split.name.empty() || !std::all_of(split.name.begin(), split.name.end(), is_token_char))
    return "bad HTTP header line. name is not a token\n";
  split.value = skip_blanks(line.substr(colon + 1));
  return nullptr;
}

// What one header block says about the request and which of its lines pass.
struct header_walk {
  const char* error = nullptr;
  bool content_length = false;
  bool chunked = false;
  bool content_type = false;
  std::uint64_t length = 0;

  bool has_body() const { return chunked || (content_length && length > 0); }
};

// Whether a server can be trusted to read a body of the request as its body. Servers may
// ignore the body of a GET, HEAD, DELETE or TRACE, and of an OPTIONS that does not say what
// it carries, and then read those bytes as the next request, which was never examined.
bool may_carry_body(std::string_view method, const header_walk& walk) {
  if (method == "GET" || method == "HEAD" || method == "DELETE" || method == "TRACE")
    return false;
  return method != "OPTIONS" || walk.content_type;
}

// Examines one header line (without its CR LF); true when it passes to the server.
bool examine_header_line(std::string_view line, header_walk& walk) {
  field split;
  walk.error = split_field(line, split);
  if (walk.error) return false;
  if (equal_ignoring_case(split.name, "Authorization")) return false;
  if (equal_ignoring_case(split.name, "Content-Length")) {
    if (walk.content_length) {
      walk.error = "HTTP protocol: repeated Content-Length\n";
    } else if (!parse_content_length(split.value, walk.length)) {
      walk.error = "HTTP protocol: bad Content-Length\n";
    }
    walk.content_length = true;
  } else if (equal_ignoring_case(split.name, "Content-Type")) {
    walk.content_type = true;
  } else if (equal_ignoring_case(split.name, "Transfer-Encoding")) {
    if (!equal_ignoring_case(split.value, "chunked"))
      walk.error = "HTTP protocol: unknown Transfer-Encoding\n";
    walk.chunked = true;
  }
  if (walk.content_length && walk.chunked)
    walk.error = "HTTP protocol: Content-Length and Transfer-Encoding together\n";
  return true;
}

// Examines one trailer line as a header line, for a server may take trailer fields for
// header fields; they frame nothing any more. True when it passes to the server.
bool examine_trailer_line(std::string_view line, const char*& error) {
  field split;
  error = split_field(line, split);
  if (error) return false;
  return !equal_ignoring_case(split.name, "Authorization");
}

// Calls `visit` with every line of a header block (without its CR LF), the final empty line
// excluded, until it answers false or an error is found.
template <class Visit>
void for_each_header_line(std::string_view block, Visit visit) {
  for (std::size_t end = block.find("\r\n"); end != 0 && end != std::string_view::npos;
       end = block.find("\r\n")) {
    if (!visit(block.substr(0, end), end + 2)) return;
    block.remove_prefix(end + 2);
  }
}

std::string_view view_of(rwbuf& buffer) {
  int length = 0;
  const char* data = buffer.data(length);
  return data ? std::string_view(data, static_cast<std::size_t>(length)) : std::string_view();
}

// What is wrong with a part that is waited for whole, or null: a CR or LF out of its pair
// (`bare` names it for the part), or more bytes than the limit, complete or not yet.
const char* fault_in(const scanned& part, std::size_t available, const char* bare) {
  if (part.kind == scan::bare) return bare;
  constexpr int limit = http_request_filter::max_waiting_part;
  const bool too_big = part.kind == scan::complete ? part.length > limit
                                                   : available >= static_cast<std::size_t>(limit);
  return too_big ? "HTTP protocol. input buffer is too big\n" : nullptr;
}

}  // namespace

int base64_length(int n) { return 4 * ((n + 2) / 3); }

void base64_encode(char* destination, const unsigned char* source, int n) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < n; i += 3) {
    const int left = std::min(3, n - i);
    const unsigned group =
        (source[i] << 16) | (left > 1 ? source[i + 1] << 8 : 0) | (left > 2 ? source[i + 2] : 0);
    *destination++ = alphabet[(group >> 18) & 63];
    *destination++ = alphabet[(group >> 12) & 63];
    *destination++ = left > 1 ? alphabet[(group >> 6) & 63] : '=';
    *destination++ = left > 2 ? alphabet[group & 63] : '=';
  }
}

std::string basic_credentials_line(const std::string& mapped_name) {
  const std::string pair = mapped_name + ":" + mapped_name;
  static const char prefix[] = "Authorization: Basic ";
  std::string line(prefix);
  line.resize(line.size() + static_cast<std::size_t>(base64_length(static_cast<int>(pair.size()))));
  base64_encode(line.data() + std::strlen(prefix),
                reinterpret_cast<const unsigned char*>(pair.data()), static_cast<int>(pair.size()));
  return line + "\r\n";
}

int http_request_filter::run(rwbuf& input, rwbuf& output, const std::string* mapped_name) {
  input_ = &input;
  output_ = &output;
  mapped_name_ = mapped_name;
  for (;;) {
    const state before = state_;
    if ((this->*state_)() == -1) return -1;
    if (state_ == before) return 1;
  }
}

int http_request_filter::fail(const char* message) {
  state_ = &http_request_filter::st_error;
  message_ = message;
  return -1;
}

bool http_request_filter::put(const char* data, int n) {
  if (n == 0) return true;
  char* room = output_->reserve(n);
  if (!room) {
    fail("out of memory\n");
    return false;
  }
  std::memcpy(room, data, static_cast<std::size_t>(n));
  output_->commit(n);
  return true;
}

int http_request_filter::pass(int n) {
  const std::string_view input = view_of(*input_);
  if (input.size() < static_cast<std::size_t>(n))
    return fail("program error. not enough data in out buffer\n");
  if (!put(input.data(), n)) return -1;
  input_->consume(n);
  return 1;
}

int http_request_filter::st_idle() {
  // Empty lines between requests reach the server as they are.
  for (std::string_view input = view_of(*input_); input.size() >= 2; input = view_of(*input_)) {
    if (input.substr(0, 2) != "\r\n") {
      state_ = &http_request_filter::st_request_line;
      return 1;
    }
    if (pass(2) == -1) return -1;
  }
  return 1;
}

int http_request_filter::judged_request_line(std::string_view& line) {
  const std::string_view input = view_of(*input_);
  const scanned part = scan_line(input);
  if (const char* fault = fault_in(part, input.size(), "bad HTTP request line. bare CR or LF\n"))
    return fail(fault);
  if (part.kind != scan::complete) return 0;

  line = input.substr(0, static_cast<std::size_t>(part.length));
  const std::string_view text = line.substr(0, line.size() - 2);
  const std::size_t first = text.find(' ');
  if (first == std::string_view::npos) return fail("bad HTTP request line. no first space\n");
  const std::size_t second = text.find(' ', first + 1);
  if (second == std::string_view::npos) return fail("bad HTTP request line. no second space\n");
  if (!is_one_of(text.substr(0, first), methods))
    return fail("bad HTTP request line. unknown command\n");
  if (!is_one_of(text.substr(second + 1), versions))
    return fail("bad HTTP request line. unknown HTTP version\n");
  return 1;
}

int http_request_filter::st_request_line() {
  std::string_view line;
  const int judged = judged_request_line(line);
  // The line passes together with its header block, once that has been judged too.
  if (judged == 1) state_ = &http_request_filter::st_headers;
  return judged == -1 ? -1 : 1;
}

int http_request_filter::st_headers() {
  // The request line is judged again where it stands: the input is the owner's buffer, and
  // what waits in it may have been dropped since (a client that went mid-request).
  std::string_view request_line;
  const int judged = judged_request_line(request_line);
  if (judged != 1) return judged == -1 ? -1 : 1;
  const std::string_view input = view_of(*input_);
  const std::string_view rest = input.substr(request_line.size());
  const scanned block = scan_block(rest);
  if (const char* fault = fault_in(block, rest.size(), "bad HTTP header line. bare CR or LF\n"))
    return fail(fault);
  if (block.kind != scan::complete) return 1;
  if (rewrite_head(request_line, rest.substr(0, static_cast<std::size_t>(block.length))) == -1)
    return -1;
  input_->consume(static_cast<int>(request_line.size()) + block.length);
  return 1;
}

int http_request_filter::check_mapped_name() {
  if (!mapped_name_) return fail("program error. pair is 0\n");
  if (mapped_name_->empty()) return fail("HTTP login module. Mapped name is empty\n");
  if (!usable_in_credentials(*mapped_name_))
    return fail("HTTP login module. Mapped name is not usable\n");
  return 1;
}

int http_request_filter::rewrite_head(std::string_view request_line, std::string_view block) {
  // First the whole block is judged, so that nothing of a refused request passes.
  header_walk walk;
  for_each_header_line(block, [&](std::string_view line, std::size_t) {
    examine_header_line(line, walk);
    return walk.error == nullptr;
  });
  if (walk.error) return fail(walk.error);
  const std::string_view method = request_line.substr(0, request_line.find(' '));
  if (walk.has_body() && !may_carry_body(method, walk))
    return fail("HTTP protocol: body on a request that has none\n");
  // HTTP/1.0 has no chunked coding: a server that speaks it would take the chunks for
  // requests of their own.
  if (walk.chunked && request_line.ends_with("HTTP/1.0\r\n"))
    return fail("HTTP protocol: Transfer-Encoding on an HTTP/1.0 request\n");
  if (check_mapped_name() == -1) return -1;

  const std::string credentials = basic_credentials_line(*mapped_name_);
  if (!put(request_line.data(), static_cast<int>(request_line.size())) ||
      !put(credentials.data(), static_cast<int>(credentials.size())))
    return -1;
  bool room = true;
  header_walk again;
  for_each_header_line(block, [&](std::string_view line, std::size_t with_end) {
    if (examine_header_line(line, again)) room = put(line.data(), static_cast<int>(with_end));
    return room;
  });
  if (!room || !put("\r\n", 2)) return -1;

  if (walk.chunked) {
    remaining_ = 0;
    state_ = &http_request_filter::st_chunk_size;
  } else if (walk.has_body()) {
    remaining_ = walk.length;
    state_ = &http_request_filter::st_body;
  } else {
    state_ = &http_request_filter::st_idle;
  }
  return 1;
}

int http_request_filter::st_body() {
  const std::string_view input = view_of(*input_);
  if (input.empty()) return 1;
  const std::uint64_t n = std::min<std::uint64_t>(input.size(), remaining_);
  if (pass(static_cast<int>(n)) == -1) return -1;
  remaining_ -= n;
  if (remaining_ == 0) state_ = &http_request_filter::st_idle;
  return 1;
}

int http_request_filter::st_chunk_size() {
  const std::string_view input = view_of(*input_);
  const scanned part = scan_line(input);
  if (const char* fault = fault_in(part, input.size(), "HTTP protocol: bad chunk size\n"))
    return fail(fault);
  if (part.kind != scan::complete) return 1;

  std::uint64_t size = 0;
  const std::string_view line = input.substr(0, static_cast<std::size_t>(part.length) - 2);
  if (!parse_chunk_size(line, size)) return fail("HTTP protocol: bad chunk size\n");
  if (pass(part.length) == -1) return -1;
  remaining_ = size;
  state_ = size == 0 ? &http_request_filter::st_trailer : &http_request_filter::st_chunk_data;
  return 1;
}

int http_request_filter::st_chunk_data() {
  std::string_view input = view_of(*input_);
  if (remaining_ > 0 && !input.empty()) {
    const std::uint64_t n = std::min<std::uint64_t>(input.size(), remaining_);
    if (pass(static_cast<int>(n)) == -1) return -1;
    remaining_ -= n;
    input = view_of(*input_);
  }
  if (remaining_ > 0 || input.size() < 2) return 1;
  if (input.substr(0, 2) != "\r\n") return fail("HTTP protocol: bad chunk. missing CRLF\n");
  if (pass(2) == -1) return -1;
  state_ = &http_request_filter::st_chunk_size;
  return 1;
}

int http_request_filter::st_trailer() {
  const std::string_view input = view_of(*input_);
  const scanned block = scan_block(input);
  if (const char* fault = fault_in(block, input.size(), "bad HTTP header line. bare CR or LF\n"))
    return fail(fault);
  if (block.kind != scan::complete) return 1;

  const std::string_view trailer = input.substr(0, static_cast<std::size_t>(block.length));
  const char* error = nullptr;
  for_each_header_line(trailer, [&](std::string_view line, std::size_t) {
    examine_trailer_line(line, error);
    return error == nullptr;
  });
  if (error) return fail(error);
  bool room = true;
  for_each_header_line(trailer, [&](std::string_view line, std::size_t with_end) {
    if (examine_trailer_line(line, error)) room = put(line.data(), static_cast<int>(with_end));
    return room;
  });
  if (!room || !put("\r\n", 2)) return -1;
  input_->consume(block.length);
  state_ = &http_request_filter::st_idle;
  return 1;
}

int http_request_filter::st_error() { return -1; }

}  // namespace zub
