// The Oracle first-packet examination and the client agent's rewrite on any bytes a server may
// send: offsets stay inside the first packet, the rewrite fits the room it asked for, and the
// rewritten packet names the rendezvous address in the place of the server's and carries its
// own length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "protocols/tns_redirect.h"
#include "tests/fuzz/fuzz_expect.h"

namespace {

using zub::fuzz::expect;

constexpr uint32_t rendezvous_host = 0x7f000001;
constexpr uint16_t rendezvous_port = 40123;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200000) return 0;
  const std::vector<char> bytes(data, data + size);
  const int length = static_cast<int>(bytes.size());
  const zub::tns_redirect found = zub::examine_tns_first_packet(bytes.data(), length);
  if (found.verdict == zub::tns_verdict::wait) {
    expect(length < 2 || found.packet_length > length);
    return 0;
  }
  expect(found.packet_length <= length);
  if (found.verdict != zub::tns_verdict::redirect) return 0;
  expect(found.message == nullptr);
  expect(found.host_at > 0 && found.host_at < found.closing_at);
  expect(found.closing_at + 2 <= found.packet_length);

  std::vector<char> out(static_cast<std::size_t>(zub::tns_rewrite_room(found, length)));
  const int written = zub::rewrite_tns_redirect(bytes.data(), length, found, rendezvous_host,
                                                rendezvous_port, out.data());
  if (written < 0) return 0;
  expect(written <= static_cast<int>(out.size()));
  out.resize(static_cast<std::size_t>(written));
  // The client program reads the rendezvous address in the place of the server's, the first
  // packet's new length, and every other byte unchanged.
  const std::string address = "127.0.0.1)(PORT=40123";
  const int tail = found.packet_length - found.closing_at;
  const int rest = length - found.packet_length;
  const int packet = found.host_at + static_cast<int>(address.size()) + tail;
  expect(written == packet + rest);
  expect(((static_cast<unsigned char>(out[0]) << 8) | static_cast<unsigned char>(out[1])) ==
         packet);
  for (int i = 2; i < found.host_at; ++i) expect(out[i] == bytes[i]);
  expect(std::string(out.data() + found.host_at, address.size()) == address);
  for (int i = 0; i < tail + rest; ++i)
    expect(out[packet - tail + i] == bytes[found.closing_at + i]);
  return 0;
}
