#include "protocols/http_request_filter.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace zub {

namespace {

// The methods and versions a request line may carry, compared exactly.
constexpr const char* methods[] = {"OPTIONS", "GET", "HEAD", "PUT", "POST", "DELETE", "TRACE"};
constexpr const char* versions[] = {"HTTP/1.1", "HTTP/1.0"};
// Methods whose body a server may ignore, and then read as the next request.
constexpr const char* methods_without_body[] = {"GET", "HEAD", "DELETE", "OPTIONS"};

// Sixteen hexadecimal digits are the most a 64-bit count holds; the size they give must
// still be no more than max_trusted_size.
constexpr int max_chunk_size_digits = 16;

constexpr char too_big[] = "HTTP protocol. input buffer is too big\n";
constexpr std::string_view close_line = "Connection: close\r\n";

bool is_one_of(std::string_view text, const auto& table) {
  return std::any_of(std::begin(table), std::end(table),
                     [&](const char* entry) { return text == entry; });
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
// where the body ends and the next request begins. So is a size above 2^31 - 1, which a
// server that reads sizes into 32 bits takes for another.
bool parse_chunk_size(std::string_view line, std::uint64_t& size) {
  std::size_t digits = 0;
  size = 0;
  for (; digits < line.size() && hex_value(line[digits]) >= 0; ++digits) {
    if (digits == max_chunk_size_digits) return false;
    size = size * 16 + static_cast<unsigned>(hex_value(line[digits]));
  }
  if (digits == 0 || size > http_request_filter::max_trusted_size) return false;
  const std::size_t after = line.find_first_not_of(" \t", digits);
  return after == std::string_view::npos || line[after] == ';';
}

// Bytes that would break the "name:name" pair or the header line it is sent in.
bool usable_in_credentials(const std::string& name) {
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == ':' || byte < 0x20 || byte == 0x7f;
  });
}

// A target with a control byte (a tab, a NUL) would be read otherwise by a server that splits
// the request line at any white space or ends it at a NUL.
bool clean_target(std::string_view target) {
  return std::none_of(target.begin(), target.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
  });
}

// Whether every server reads the body of the request as its body, whole; if not, the request
// must be the last one on its connection.
bool body_read_in_full(std::string_view method, const http_body_framing& framing) {
  if (is_one_of(method, methods_without_body)) return false;
  return framing.chunked || framing.length <= http_request_filter::max_trusted_size;
}

std::string_view view_of(rwbuf& buffer) {
  int length = 0;
  const char* data = buffer.data(length);
  return data ? std::string_view(data, static_cast<std::size_t>(length)) : std::string_view();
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
  const std::string_view input = input_view();
  if (input.size() < static_cast<std::size_t>(n))
    return fail("program error. not enough data in out buffer\n");
  if (!put(input.data(), n)) return -1;
  input_->consume(n);
  return 1;
}

std::string_view http_request_filter::input_view() { return view_of(*input_); }

void http_request_filter::start_part(std::size_t at) { scan_ = {at, at, at}; }

bool http_request_filter::part_still_there(std::string_view input) {
  if (input.size() >= scan_.at) return true;
  // What was scanned is gone with the rest of the stream; nothing of it may pass now.
  state_ = &http_request_filter::st_closed;
  return false;
}

http_request_filter::line_end http_request_filter::scan_line_end(std::string_view input) {
  // The part may not grow beyond the limit, CR LF included: bytes beyond it are never
  // looked at, so the verdict is the same whatever the reads brought with them.
  const std::size_t window = scan_.start + max_waiting_part;
  const std::size_t end = std::min(input.size(), window);
  for (; scan_.at < end; ++scan_.at) {
    ++examined_;
    const char c = input[scan_.at];
    if (c == '\n') return line_end::bare;
    if (c != '\r') continue;
    if (scan_.at + 1 >= window) return line_end::too_big;
    // A CR at the end of what arrived is looked at again with the byte that follows it.
    if (scan_.at + 1 == input.size()) return line_end::incomplete;
    ++examined_;
    if (input[scan_.at + 1] != '\n') return line_end::bare;
    scan_.at += 2;
    return line_end::complete;
  }
  return scan_.at >= window ? line_end::too_big : line_end::incomplete;
}

const char* http_request_filter::scan_fault(line_end end, const char* bare) {
  return end == line_end::bare ? bare : too_big;
}

int http_request_filter::st_idle() {
  // Empty lines between requests reach the server as they are.
  for (std::string_view input = input_view(); input.size() >= 2; input = input_view()) {
    examined_ += 2;
    if (input.substr(0, 2) != "\r\n") {
      start_part(0);
      state_ = &http_request_filter::st_request_line;
      return 1;
    }
    if (pass(2) == -1) return -1;
  }
  return 1;
}

int http_request_filter::judge_request_line(std::string_view input) {
  const std::string_view text = input.substr(0, scan_.at - 2);
  examined_ += text.size();
  const std::size_t first = text.find(' ');
  if (first == std::string_view::npos) return fail("bad HTTP request line. no first space\n");
  const std::size_t second = text.find(' ', first + 1);
  if (second == std::string_view::npos) return fail("bad HTTP request line. no second space\n");
  if (!is_one_of(text.substr(0, first), methods))
    return fail("bad HTTP request line. unknown command\n");
  if (!is_one_of(text.substr(second + 1), versions))
    return fail("bad HTTP request line. unknown HTTP version\n");
  // Two blanks in a row would be one to a server that splits at runs of white space.
  const std::string_view target = text.substr(first + 1, second - first - 1);
  if (target.empty()) return fail("bad HTTP request line. empty target\n");
  if (!clean_target(target)) return fail("bad HTTP request line. control character in target\n");
  return 1;
}

int http_request_filter::st_request_line() {
  const std::string_view input = input_view();
  if (!part_still_there(input)) return 1;
  const line_end end = scan_line_end(input);
  if (end == line_end::incomplete) return 1;
  if (end != line_end::complete)
    return fail(scan_fault(end, "bad HTTP request line. bare CR or LF\n"));
  if (judge_request_line(input) == -1) return -1;
  // The line passes together with its header block, once that has been judged too.
  request_line_size_ = scan_.at;
  framing_ = {};
  start_part(scan_.at);
  state_ = &http_request_filter::st_headers;
  return 1;
}

int http_request_filter::judge_field(std::string_view line, bool note_framing) {
  examined_ += line.size();
  http_field_line field;
  if (const char* fault = judge_field_line(line, field)) return fail(fault);
  if (const char* fault = note_framing ? framing_.note(field) : nullptr) return fail(fault);
  return 1;
}

int http_request_filter::scan_field_lines(std::string_view input, bool note_framing) {
  // Each line is judged once it is complete, so a refusal comes as early as it can; nothing
  // of the part passes before all of it has been judged.
  for (;;) {
    const line_end end = scan_line_end(input);
    if (end == line_end::incomplete) return 0;
    if (end != line_end::complete)
      return fail(scan_fault(end, "bad HTTP header line. bare CR or LF\n"));
    const std::size_t length = scan_.at - scan_.line_start - 2;
    if (length == 0) return 1;
    if (judge_field(input.substr(scan_.line_start, length), note_framing) == -1) return -1;
    scan_.line_start = scan_.at;
  }
}

int http_request_filter::st_headers() {
  const std::string_view input = input_view();
  if (!part_still_there(input)) return 1;
  const int scanned = scan_field_lines(input, true);
  if (scanned != 1) return scanned == 0 ? 1 : -1;
  return pass_head(scan_.at);
}

int http_request_filter::check_mapped_name() {
  if (!mapped_name_) return fail("program error. pair is 0\n");
  if (mapped_name_->empty()) return fail("HTTP login module. Mapped name is empty\n");
  if (!usable_in_credentials(*mapped_name_))
    return fail("HTTP login module. Mapped name is not usable\n");
  return 1;
}

bool http_request_filter::put_passing_lines(std::string_view block, bool drop_connection) {
  for (std::size_t end = block.find("\r\n"); end != std::string_view::npos;
       end = block.find("\r\n")) {
    examined_ += end + 2;
    http_field_line field;
    judge_field_line(block.substr(0, end), field);
    const bool passes = !is_client_credential(field.kind) &&
                        !(drop_connection && field.kind == http_field::connection);
    if (passes && !put(block.data(), static_cast<int>(end + 2))) return false;
    block.remove_prefix(end + 2);
  }
  return true;
}

http_request_filter::state http_request_filter::after_request() const {
  return closes_connection_ ? &http_request_filter::st_closed : &http_request_filter::st_idle;
}

int http_request_filter::pass_head(std::size_t block_end) {
  const std::string_view input = input_view();
  const std::string_view request_line = input.substr(0, request_line_size_);
  const std::string_view method = request_line.substr(0, request_line.find(' '));
  if (framing_.has_body() && method == "TRACE")
    return fail("HTTP protocol: body on a request that has none\n");
  // HTTP/1.0 has no chunked coding: a server that speaks it would take the chunks for
  // requests of their own.
  if (framing_.chunked && request_line.ends_with("HTTP/1.0\r\n"))
    return fail("HTTP protocol: Transfer-Encoding on an HTTP/1.0 request\n");
  if (check_mapped_name() == -1) return -1;

  closes_connection_ = framing_.has_body() && !body_read_in_full(method, framing_);
  const std::string credentials = basic_credentials_line(*mapped_name_);
  const std::string_view lines =
      input.substr(request_line_size_, block_end - request_line_size_ - 2);
  if (!put(request_line.data(), static_cast<int>(request_line.size())) ||
      !put(credentials.data(), static_cast<int>(credentials.size())) ||
      (closes_connection_ && !put(close_line.data(), static_cast<int>(close_line.size()))) ||
      !put_passing_lines(lines, closes_connection_) || !put("\r\n", 2))
    return -1;
  input_->consume(static_cast<int>(block_end));

  if (framing_.chunked) {
    remaining_ = 0;
    start_part(0);
    state_ = &http_request_filter::st_chunk_size;
  } else if (framing_.has_body()) {
    remaining_ = framing_.length;
    state_ = &http_request_filter::st_body;
  } else {
    state_ = after_request();
  }
  return 1;
}

int http_request_filter::st_body() {
  const std::string_view input = input_view();
  if (input.empty()) return 1;
  const std::uint64_t n = std::min<std::uint64_t>(input.size(), remaining_);
  if (pass(static_cast<int>(n)) == -1) return -1;
  remaining_ -= n;
  if (remaining_ == 0) state_ = after_request();
  return 1;
}

int http_request_filter::st_chunk_size() {
  const std::string_view input = input_view();
  if (!part_still_there(input)) return 1;
  const line_end end = scan_line_end(input);
  if (end == line_end::incomplete) return 1;
  if (end != line_end::complete) return fail(scan_fault(end, "HTTP protocol: bad chunk size\n"));

  const std::size_t line_size = scan_.at;
  examined_ += line_size - 2;
  std::uint64_t size = 0;
  if (!parse_chunk_size(input.substr(0, line_size - 2), size))
    return fail("HTTP protocol: bad chunk size\n");
  if (pass(static_cast<int>(line_size)) == -1) return -1;
  remaining_ = size;
  start_part(0);
  state_ = size == 0 ? &http_request_filter::st_trailer : &http_request_filter::st_chunk_data;
  return 1;
}

int http_request_filter::st_chunk_data() {
  std::string_view input = input_view();
  if (remaining_ > 0 && !input.empty()) {
    const std::uint64_t n = std::min<std::uint64_t>(input.size(), remaining_);
    if (pass(static_cast<int>(n)) == -1) return -1;
    remaining_ -= n;
    input = input_view();
  }
  if (remaining_ > 0 || input.size() < 2) return 1;
  examined_ += 2;
  if (input.substr(0, 2) != "\r\n") return fail("HTTP protocol: bad chunk. missing CRLF\n");
  if (pass(2) == -1) return -1;
  start_part(0);
  state_ = &http_request_filter::st_chunk_size;
  return 1;
}

int http_request_filter::st_trailer() {
  const std::string_view input = input_view();
  if (!part_still_there(input)) return 1;
  // Trailer fields frame nothing any more, but a server may take them for header fields:
  // they are judged like header lines and lose their credentials.
  const int scanned = scan_field_lines(input, false);
  if (scanned != 1) return scanned == 0 ? 1 : -1;
  const std::size_t trailer_end = scan_.at;
  if (!put_passing_lines(input.substr(0, trailer_end - 2), false) || !put("\r\n", 2)) return -1;
  input_->consume(static_cast<int>(trailer_end));
  state_ = after_request();
  return 1;
}

int http_request_filter::st_closed() {
  // The server reads no request after the one that closed the connection, and none may reach
  // it: whatever the client sends on is dropped.
  input_->consume(input_->size());
  return 1;
}

int http_request_filter::st_error() { return -1; }

}  // namespace zub
