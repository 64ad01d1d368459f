// An HTTP proxy's reply to CONNECT, on any bytes whoever answers as the proxy may send: the
// tunnel stands only for a complete header block whose first line is an HTTP status line with
// the code 200, and the status line handed back for the log is that first line, no more.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "iolib/sslproxy.h"
#include "tests/fuzz/fuzz_expect.h"

using zub::fuzz::expect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view received(reinterpret_cast<const char*>(data), size);
  std::string status_line;
  const zub::proxy_reply verdict = zub::judge_proxy_reply(received, status_line);
  const bool complete = received.find("\r\n\r\n") != std::string_view::npos ||
                        received.find("\n\n") != std::string_view::npos;
  expect((verdict == zub::proxy_reply::incomplete) == !complete);
  if (!complete) return 0;

  // The status line is the first line, without its line end.
  expect(received.substr(0, status_line.size()) == status_line);
  expect(status_line.find('\n') == std::string::npos);
  const char after = received.size() > status_line.size() ? received[status_line.size()] : '\0';
  expect(after == '\n' || after == '\r');

  if (verdict != zub::proxy_reply::tunnel_ready) return 0;
  expect(status_line.size() >= 13 && status_line.compare(0, 5, "HTTP/") == 0);
  expect(status_line.compare(8, 5, " 200 ") == 0);
  for (char c : status_line) expect(static_cast<unsigned char>(c) >= 0x20 || c == '\t');
  return 0;
}
