// A text that reaches the event log, on any bytes a peer may have put into it (a proxy's
// status line, a certificate subject, a login name): stored, it holds no byte a terminal could
// take for a command, it reads back whole, and showing it changes nothing more.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/eventlog.h"
#include "tests/fuzz/fuzz_expect.h"

using zub::fuzz::expect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string stored = zub::escape_event_text(text);
  for (char c : stored) {
    const auto byte = static_cast<unsigned char>(c);
    expect(byte >= 0x20 && byte != 0x7F);
  }
  expect(zub::unescape_event_text(stored) == text);
  expect(zub::displayable_event_text(stored) == stored);
  // A line read back from a file that another program wrote is shown without control bytes.
  for (char c : zub::displayable_event_text(text)) {
    const auto byte = static_cast<unsigned char>(c);
    expect(byte >= 0x20 && byte != 0x7F);
  }
  return 0;
}
