// What another computer's zubsc says about a service's password request, on any bytes it (or
// whatever runs in its place) may write: a request is taken only as the service's own, with a
// session that is one word of its line, and an answer's outcome is always one of the three.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "manager/monitor/service_password.h"
#include "tests/fuzz/fuzz_expect.h"

using zub::fuzz::expect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string service = "zub_web";
  if (const auto request = zub::listed_password_request(text, service)) {
    expect(request->service == service && request->id == service);
    expect(!request->session.empty() && request->session.find(' ') == std::string::npos);
    expect(request->session.find('\n') == std::string::npos);
    expect(request->caption.find('\n') == std::string::npos);
    expect(request->session.size() < size && request->caption.size() < size);
  }

  // The first byte is the exit status; the rest, split at its middle, what went to each stream.
  if (size == 0) return 0;
  const std::string_view streams = text.substr(1);
  const zub::password_answer answer = zub::remote_password_answer(
      data[0] % 4, streams.substr(0, streams.size() / 2), streams.substr(streams.size() / 2));
  expect(answer.outcome == zub::password_answer_outcome::answered ||
         answer.outcome == zub::password_answer_outcome::rejected ||
         answer.outcome == zub::password_answer_outcome::failed);
  expect(answer.outcome == zub::password_answer_outcome::answered || !answer.text.empty());
  return 0;
}
