// The MS SQL login examination on any bytes a client may send first: it never reads past what
// arrived, and what it changes is the user name field of a first packet that holds it, nothing
// else and never before the examined part is there.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocols/mssql_login.h"
#include "tests/fuzz/fuzz_expect.h"

namespace {

using zub::fuzz::expect;

// The mapped names the examination is tried with: none, empty, a short one, the longest the
// field holds, and one too long for it.
const std::string mapped_names[] = {"", "sqluser", std::string(30, 'm'), std::string(31, 'm')};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the mapped name; the rest is the client's stream. Its own buffer of
  // exactly that size lets the sanitizer see a read past the end.
  const std::size_t choice = data[0] % (std::size(mapped_names) + 1);
  const std::string* mapped = choice == 0 ? nullptr : &mapped_names[choice - 1];
  std::vector<unsigned char> stream(data + 1, data + size);
  const std::vector<unsigned char> original = stream;
  const int length = static_cast<int>(stream.size());

  zub::tds_login_verdict verdict = zub::map_tds_login(stream.data(), length, mapped);
  if (verdict.what != zub::tds_login_verdict::pass) {
    expect(stream == original);
    expect(verdict.what == zub::tds_login_verdict::wait || !verdict.message.empty());
    return 0;
  }
  expect(length >= zub::tds_login::examined_bytes);
  expect(original[0] == zub::tds_login::packet_type);
  expect(((original[2] << 8) | original[3]) >= zub::tds_login::least_first_packet);
  expect(mapped && !mapped->empty() && mapped->size() <= zub::tds_login::name_field);
  for (int i = 0; i < length; ++i) {
    const bool in_field = i >= zub::tds_login::name_offset &&
                          i <= zub::tds_login::name_length_offset;
    if (!in_field) expect(stream[i] == original[i]);
  }
  expect(std::memcmp(stream.data() + zub::tds_login::name_offset, mapped->data(),
                     mapped->size()) == 0);
  expect(stream[zub::tds_login::name_length_offset] == mapped->size());
  return 0;
}
