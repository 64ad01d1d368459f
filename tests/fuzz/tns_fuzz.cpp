// The Oracle first-packet examination and the client agent's rewrite on any bytes a server may
// send: only a whole RESEND packet goes ahead of the examination, a REDIRECT packet is never
// passed on as it stands, offsets stay inside the examined
// packets, the rewrite fits the room it asked for, and the rewritten bytes name the rendezvous
// address in the place of the server's and carry the corrected lengths.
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

int length_at(const std::vector<char>& bytes, int at) {
  return (static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200000) return 0;
  const std::vector<char> bytes(data, data + size);
  const int length = static_cast<int>(bytes.size());
  // A RESEND packet goes ahead only whole, and only a RESEND packet does.
  const int ahead = zub::tns_resend_length(bytes.data(), length);
  if (ahead > 0)
    expect(ahead > 4 && ahead <= length && bytes[4] == 11 && length_at(bytes, 0) == ahead);

  const zub::tns_redirect found = zub::examine_tns_first_packet(bytes.data(), length);
  if (found.verdict == zub::tns_verdict::wait) {
    expect(length < 2 || found.packet_length > length || found.awaiting_redirect_data);
    return 0;
  }
  expect(found.packet_length <= length);
  const bool redirect_packet = found.packet_length > 4 && bytes[4] == 5;
  if (redirect_packet) expect(found.verdict != zub::tns_verdict::pass);
  if (found.verdict == zub::tns_verdict::refuse) expect(found.message != nullptr);
  if (found.verdict != zub::tns_verdict::redirect) return 0;
  expect(found.message == nullptr);
  const int packet_at = found.address_packet_at;
  const int packet_end = packet_at + found.address_packet_length;
  expect(packet_at == 0 || (redirect_packet && packet_at == found.packet_length));
  expect(packet_end <= length && length_at(bytes, packet_at) == found.address_packet_length);
  expect(found.host_at > packet_at && found.host_at < found.closing_at);
  expect(found.closing_at + 2 <= packet_end);
  expect(found.data_length_at == -1 || (packet_at > 0 && found.data_length_at == 8));

  std::vector<char> out(static_cast<std::size_t>(zub::tns_rewrite_room(found, length)));
  const int written = zub::rewrite_tns_redirect(bytes.data(), length, found, rendezvous_host,
                                                rendezvous_port, out.data());
  if (written < 0) return 0;
  expect(written <= static_cast<int>(out.size()));
  out.resize(static_cast<std::size_t>(written));
  // The client program reads the rendezvous address in the place of the server's, the new
  // lengths, and every other byte unchanged.
  const std::string address = "127.0.0.1)(PORT=40123";
  const int growth = static_cast<int>(address.size()) - (found.closing_at - found.host_at);
  expect(written == length + growth);
  expect(length_at(out, packet_at) == found.address_packet_length + growth);
  if (found.data_length_at >= 0)
    expect(length_at(out, found.data_length_at) == length_at(bytes, found.data_length_at) + growth);
  for (int i = 0; i < found.host_at; ++i) {
    const bool length_byte =
        i == packet_at || i == packet_at + 1 ||
        (found.data_length_at >= 0 && (i == found.data_length_at || i == found.data_length_at + 1));
    if (!length_byte) expect(out[i] == bytes[i]);
  }
  expect(std::string(out.data() + found.host_at, address.size()) == address);
  for (int i = found.closing_at; i < length; ++i) expect(out[i + growth] == bytes[i]);
  return 0;
}
