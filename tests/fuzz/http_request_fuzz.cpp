// The request filter of an http session's server agent against any byte stream a client can
// send. The first byte chooses the mapped name and whether the end drops what still waits
// when the client goes; the second the size of the reads the stream arrives in; the rest is
// the stream.
//
// Beyond not failing, the verdict must not depend on how the stream is cut into reads, a
// refusal is final, nothing that passed is taken back, nothing waits beyond the limit, the
// work grows with the stream and not with the number of reads, and without a usable mapped
// name nothing but empty lines reaches the server. What passes is read back as a strict
// server reads it: every request carries the mapped credentials as its only credential and
// no control byte in a field value, a body that a server may ignore closes the connection,
// and nothing follows a request that closed it.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "protocols/http_request_filter.h"
#include "tests/fuzz/fuzz_expect.h"

namespace {

using zub::fuzz::expect;

using zub::http_request_filter;
using zub::rwbuf;

struct verdict {
  int result = 1;
  std::string passed;
  std::string message;
  std::uint64_t examined = 0;
};

std::string text_of(rwbuf& buffer) {
  int length = 0;
  const char* data = buffer.data(length);
  return data ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

void append(rwbuf& buffer, std::string_view bytes) {
  if (bytes.empty()) return;
  std::memcpy(buffer.reserve(static_cast<int>(bytes.size())), bytes.data(), bytes.size());
  buffer.commit(static_cast<int>(bytes.size()));
}

// Feeds the stream in reads of `read_size` bytes (all at once for 0), running the filter
// after each, and checks what must hold after every run.
verdict feed(std::string_view stream, std::size_t read_size, const std::string* name,
             bool drop_at_end) {
  http_request_filter filter;
  rwbuf input(nullptr), output(nullptr);
  verdict got;
  if (read_size == 0) read_size = stream.size() + 1;
  auto run = [&] {
    const std::string before = text_of(output);
    const int result = filter.run(input, output, name);
    expect(result == 1 || result == -1);
    const std::string after = text_of(output);
    expect(after.compare(0, before.size(), before) == 0);
    if (got.result == -1) expect(result == -1 && after == before);
    if (result == 1)
      expect(input.size() < 2 * http_request_filter::max_waiting_part + 4);
    else if (got.result == 1)
      got.message = filter.message();
    got.result = result;
  };
  for (std::size_t at = 0; at < stream.size(); at += read_size) {
    append(input, stream.substr(at, read_size));
    run();
  }
  if (drop_at_end) {
    input.consume(input.size());
    run();
  }
  got.passed = text_of(output);
  got.examined = filter.examined_bytes();
  return got;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The line at `at`, without its CR LF, moving `at` past it; false when none is complete.
bool next_line(std::string_view passed, std::size_t& at, std::string_view& line) {
  const std::size_t end = passed.find("\r\n", at);
  if (end == std::string_view::npos) return false;
  line = passed.substr(at, end - at);
  at = end + 2;
  return true;
}

// A field line as a strict server reads it: no credential of the client's, no framing or
// credential name spelt with '_', no control byte but a tab in the value.
void check_field_line(std::string_view line) {
  const std::size_t colon = line.find(':');
  expect(colon != std::string_view::npos && colon > 0);
  std::string name(line.substr(0, colon));
  for (char& c : name)
    if (c == '_') c = '-';
  for (const char* credential : {"authorization", "proxy-authorization"})
    expect(!equal_ignoring_case(name, credential));
  for (const char* framing : {"content-length", "transfer-encoding"})
    if (line.substr(0, colon).find('_') != std::string_view::npos)
      expect(!equal_ignoring_case(name, framing));
  for (char c : line.substr(colon + 1)) {
    const auto byte = static_cast<unsigned char>(c);
    expect(c == '\t' || (byte >= 0x20 && byte != 0x7f));
  }
}

// Reads the passed bytes request by request; a body or chunk cut short by the end of the
// stream ends the reading, but a head, a chunk-size line or a trailer passes only whole.
void check_as_a_server_reads(std::string_view passed, const std::string& credentials) {
  std::size_t at = 0;
  while (at < passed.size()) {
    if (passed.substr(at, 2) == "\r\n") {
      at += 2;
      continue;
    }
    std::string_view line;
    expect(next_line(passed, at, line));
    const std::size_t first = line.find(' '), last = line.rfind(' ');
    expect(first != std::string_view::npos && first < last);
    const std::string_view method = line.substr(0, first);
    for (char c : line.substr(first + 1, last - first - 1))
      expect(static_cast<unsigned char>(c) > 0x20 && c != 0x7f);
    expect(next_line(passed, at, line) && line == credentials);

    std::uint64_t length = 0;
    bool chunked = false, closes = false;
    while (next_line(passed, at, line) && !line.empty()) {
      check_field_line(line);
      const std::string_view name = line.substr(0, line.find(':'));
      std::string_view value = line.substr(line.find(':') + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      if (equal_ignoring_case(name, "content-length")) length = std::stoull(std::string(value));
      if (equal_ignoring_case(name, "transfer-encoding")) chunked = true;
      if (equal_ignoring_case(name, "connection")) closes = value == "close";
    }
    expect(line.empty());
    const bool has_body = chunked || length > 0;
    const bool must_close =
        has_body && (method == "GET" || method == "HEAD" || method == "DELETE" ||
                     method == "OPTIONS" || length > zub::http_request_filter::max_trusted_size);
    if (must_close) expect(closes);
    if (chunked) {
      for (;;) {
        if (!next_line(passed, at, line)) {
          expect(at == passed.size());
          return;
        }
        const std::uint64_t size = std::stoull(std::string(line), nullptr, 16);
        expect(size <= zub::http_request_filter::max_trusted_size);
        if (size == 0) break;
        if (passed.size() - at < size + 2) return;
        at += size;
        expect(passed.substr(at, 2) == "\r\n");
        at += 2;
      }
      // The trailer passes whole, once it has come.
      if (at == passed.size()) return;
      while (next_line(passed, at, line) && !line.empty()) check_field_line(line);
      expect(line.empty());
    } else {
      if (passed.size() - at < length) return;
      at += length;
    }
    if (must_close) expect(at == passed.size());
  }
}

bool only_empty_lines(const std::string& passed) {
  for (std::size_t at = 0; at < passed.size(); at += 2)
    if (passed.compare(at, 2, "\r\n") != 0) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const std::string names[] = {"", "alice", "a:b"};
  const unsigned choice = data[0] & 3;
  const std::string* name = choice == 3 ? nullptr : &names[choice];
  const bool drop_at_end = (data[0] & 4) != 0;
  const std::size_t read_size = data[1];
  const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

  const verdict whole = feed(stream, 0, name, false);
  const verdict pieces = feed(stream, read_size, name, drop_at_end);
  expect(whole.result == pieces.result && whole.passed == pieces.passed &&
         whole.message == pieces.message);
  if (!name || *name != "alice")
    expect(only_empty_lines(whole.passed));
  else
    check_as_a_server_reads(whole.passed, "Authorization: Basic YWxpY2U6YWxpY2U=");
  for (const verdict& got : {whole, pieces}) expect(got.examined <= 8 * stream.size() + 8);
  return 0;
}
