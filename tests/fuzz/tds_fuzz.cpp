// The MS SQL login examination on any bytes a client may send: the first packet's mapping
// never reads past what arrived and changes the user name field of a first packet that holds
// it, nothing else and never before the examined part is there; and the stream's filter,
// whatever the reads, lets through no login record but the mapped one and no byte of a packet
// it has not judged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "iolib/rwbuf.h"
#include "protocols/mssql_login.h"
#include "tests/fuzz/fuzz_expect.h"

namespace {

using zub::fuzz::expect;
using bytes = std::vector<unsigned char>;

// The mapped names the examination is tried with: none, empty, a short one, the longest the
// field holds, and one too long for it.
const std::string mapped_names[] = {"", "sqluser", std::string(30, 'm'), std::string(31, 'm')};

void check_first_packet_mapping(const bytes& original, const std::string* mapped) {
  bytes stream = original;
  const int length = static_cast<int>(stream.size());
  zub::tds_login_verdict verdict = zub::map_tds_login(stream.data(), length, mapped);
  if (verdict.what != zub::tds_login_verdict::pass) {
    expect(stream == original);
    expect(verdict.what == zub::tds_login_verdict::wait || !verdict.message.empty());
    return;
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
}

struct fed {
  bool closed = false;
  bytes passed;
};

// Feeds the stream in reads of `read_size` bytes through one filter.
fed feed(const bytes& stream, std::size_t read_size, const std::string* mapped) {
  zub::tds_login_filter filter;
  zub::rwbuf input(nullptr), output(nullptr);
  fed got;
  for (std::size_t at = 0; at < stream.size() && !got.closed; at += read_size) {
    const std::size_t n = std::min(read_size, stream.size() - at);
    std::memcpy(input.reserve(static_cast<int>(n)), stream.data() + at, n);
    input.commit(static_cast<int>(n));
    got.closed = filter.run(input, output, mapped).close;
  }
  int length = 0;
  const char* data = output.data(length);
  if (data) got.passed.assign(data, data + length);
  return got;
}

// What a server reads of the passed bytes: the first packet carries the mapped name, and no
// login packet follows the one that ended the login record, nor any other packet inside it.
void check_as_a_server_reads(const bytes& passed, const std::string& mapped) {
  if (passed.empty()) return;
  // Nothing passes before the name field was there, mapped.
  expect(passed.size() >= std::size_t(zub::tds_login::least_first_packet));
  expect(std::memcmp(passed.data() + zub::tds_login::name_offset, mapped.data(), mapped.size()) ==
         0);
  bool login_open = true;
  std::size_t at = 0;
  for (bool first = true; at + 4 <= passed.size(); first = false) {
    const unsigned type = passed[at], status = passed[at + 1];
    const std::size_t length = (std::size_t(passed[at + 2]) << 8) | passed[at + 3];
    expect(length >= std::size_t(zub::tds_login::header_size));
    if (type == unsigned(zub::tds_login::packet_type)) {
      expect(first || login_open);
      login_open = !(status & zub::tds_login::last_packet_bit);
    } else {
      expect(!login_open);
    }
    at += length;
  }
  // A header is passed only whole enough to have been judged.
  expect(at >= passed.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the mapped name and the size of the reads; the rest is the client's
  // stream. Its own buffer of exactly that size lets the sanitizer see a read past the end.
  const std::size_t choices = std::size(mapped_names) + 1;
  const std::size_t choice = data[0] % choices;
  const std::size_t read_size = 1 + (data[0] / choices) * 13;
  const std::string* mapped = choice == 0 ? nullptr : &mapped_names[choice - 1];
  const bytes stream(data + 1, data + size);
  check_first_packet_mapping(stream, mapped);

  const fed whole = feed(stream, stream.size() + 1, mapped);
  const fed pieces = feed(stream, read_size, mapped);
  expect(whole.closed == pieces.closed);
  if (!whole.closed) expect(whole.passed == pieces.passed);
  for (const fed& got : {whole, pieces}) {
    if (got.passed.empty()) continue;
    expect(mapped != nullptr);
    check_as_a_server_reads(got.passed, *mapped);
  }
  return 0;
}
