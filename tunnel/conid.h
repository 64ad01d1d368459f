// The 8-byte connection header that names a tunnelled connection between the two agents.
// Its memory image is its wire image: new flag, passive flag, IPv4 address (big-endian),
// port (big-endian).
#pragma once

#include <array>
#include <cstdint>

namespace zub {

class rwbuf;

class conid {
 public:
  static constexpr int size = 8;

  conid() = default;
  conid(int is_new, int passive, uint32_t address, uint32_t port) {
    build(is_new, passive, address, port);
  }

  // Fills the header; address is a host-order number, only the low 16 bits of port count.
  void build(int is_new, int passive, uint32_t address, uint32_t port);
  void assign_raw(const unsigned char* raw);
  conid& operator=(const conid&) = default;
  conid(const conid&) = default;
  bool operator==(const conid& other) const { return bytes_ == other.bytes_; }

  // Appends the header to the buffer; 0 when the buffer had no room.
  int write(rwbuf& buffer) const;
  // Takes the header from the front of the buffer once 8 bytes are there; 0 before.
  int read(rwbuf& buffer);

  int is_new() const { return bytes_[0]; }
  int is_passive() const { return bytes_[1]; }
  uint32_t address() const;
  uint16_t port() const;
  const unsigned char* raw() const { return bytes_.data(); }

 private:
  std::array<unsigned char, size> bytes_{};
};

static_assert(sizeof(conid) == conid::size, "the header's memory image is its wire image");

}  // namespace zub
