// The request filter of an http session's server agent against any byte stream a client can
// send. The first byte chooses the mapped name and whether the end drops what still waits
// when the client goes; the second the size of the reads the stream arrives in; the rest is
// the stream.
//
// Beyond not failing, the verdict must not depend on how the stream is cut into reads, a
// refusal is final, nothing that passed is taken back, nothing waits beyond the limit, and
// without a usable mapped name nothing but empty lines reaches the server.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "protocols/http_request_filter.h"

namespace {

using zub::http_request_filter;
using zub::rwbuf;

struct verdict {
  int result = 1;
  std::string passed;
  std::string message;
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

void check(bool holds) {
  if (!holds) std::abort();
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
    check(result == 1 || result == -1);
    const std::string after = text_of(output);
    check(after.compare(0, before.size(), before) == 0);
    if (got.result == -1) check(result == -1 && after == before);
    if (result == 1)
      check(input.size() < 2 * http_request_filter::max_waiting_part + 4);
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
  return got;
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
  check(whole.result == pieces.result && whole.passed == pieces.passed &&
        whole.message == pieces.message);
  if (!name || *name != "alice") check(only_empty_lines(whole.passed));
  return 0;
}
