// The Progress first-reply examination on any bytes a server may send: a redirect is told only
// from a whole reply with the signature, and the port written back is the port read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "protocols/progress_reply.h"
#include "tests/fuzz/fuzz_expect.h"

using zub::fuzz::expect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> reply(data, data + size);
  const int length = static_cast<int>(reply.size());
  const zub::progress_reply found = zub::examine_progress_reply(reply.data(), length);
  switch (found.verdict) {
    case zub::progress_verdict::wait:
      expect(length < zub::progress_reply_size);
      return 0;
    case zub::progress_verdict::pass:
      expect(length > 4);
      return 0;
    case zub::progress_verdict::redirect:
      break;
  }
  expect(length >= zub::progress_reply_size);
  const std::vector<char> original = reply;
  const uint16_t rendezvous = static_cast<uint16_t>(found.port ^ 0x5a5a);
  zub::write_progress_port(reply.data(), rendezvous);
  const zub::progress_reply again = zub::examine_progress_reply(reply.data(), length);
  expect(again.verdict == zub::progress_verdict::redirect && again.port == rendezvous);
  for (int i = 0; i < length; ++i)
    if (i != 8 && i != 9) expect(reply[i] == original[i]);
  return 0;
}
