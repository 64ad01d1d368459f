/*
 * Packs a connection's flags, IPv4 address and port into eight bytes, high byte first, and moves
 * them through an rwbuf whole or not at all.
 */
#include "tunnel/conid.h"

#include <cstring>

#include "iolib/rwbuf.h"

namespace zub {

void conid::build(int is_new, int passive, uint32_t address, uint32_t port) {
  // Any nonzero flag becomes 1, so byte-wise equality holds; port 7001 (0x1B59) is stored as 0x1B,
  // 0x59.
  bytes_[0] = is_new ? 1 : 0;
  bytes_[1] = passive ? 1 : 0;
  bytes_[2] = static_cast<unsigned char>(address >> 24);
  bytes_[3] = static_cast<unsigned char>(address >> 16);
  bytes_[4] = static_cast<unsigned char>(address >> 8);
  bytes_[5] = static_cast<unsigned char>(address);
  bytes_[6] = static_cast<unsigned char>(port >> 8);
  bytes_[7] = static_cast<unsigned char>(port);
}

void conid::assign_raw(const unsigned char* raw) { std::memcpy(bytes_.data(), raw, size); }

uint32_t conid::address() const {
  // Widened before shifting, since a promoted int could overflow for a first byte above 127.
  return uint32_t{bytes_[2]} << 24 | uint32_t{bytes_[3]} << 16 | uint32_t{bytes_[4]} << 8 |
         uint32_t{bytes_[5]};
}

uint16_t conid::port() const { return static_cast<uint16_t>(bytes_[6] << 8 | bytes_[7]); }

int conid::write(rwbuf& buffer) const {
  auto* room = buffer.reserve(size);
  if (!room) return 0;
  std::memcpy(room, bytes_.data(), size);
  buffer.commit(size);
  return 1;
}

int conid::read(rwbuf& buffer) {
  int length = 0;
  const auto* data = buffer.data(length);
  // A partial header stays unconsumed and bytes_ unchanged, so the call can be repeated.
  if (!data || length < size) return 0;
  std::memcpy(bytes_.data(), data, size);
  buffer.consume(size);
  return 1;
}

}  // namespace zub
