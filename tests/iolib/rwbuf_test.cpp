// Byte buffer growth, shrinking, middle edits and the line scanners.
#include <gtest/gtest.h>
#include <openssl/bio.h>

#include <cstring>
#include <string>

#include "iolib/rwbuf.h"

namespace zub {
namespace {

// Copies the held bytes out through data(), which sets the length it is given. A null result
// becomes an empty string, so an empty buffer and an invalid one look the same here; tests that
// care about the difference call data() themselves.
std::string contents(rwbuf& buffer) {
  int length = -1;
  const char* data = buffer.data(length);
  return data == nullptr ? std::string() : std::string(data, static_cast<std::size_t>(length));
}

// Appends in two steps: reserve() hands out room without changing size(), and commit() then counts
// the bytes written there. An empty text must still get a non-null pointer. A failed ASSERT leaves
// only this helper, and the calling test runs on.
void put(rwbuf& buffer, const std::string& text) {
  char* room = buffer.reserve(static_cast<int>(text.size()));
  ASSERT_NE(room, nullptr);
  std::memcpy(room, text.data(), text.size());
  buffer.commit(static_cast<int>(text.size()));
}

// A new buffer starts with two grains of storage, and a grain of zero or less falls back to 2048.
TEST(rwbuf, grain_and_initial_capacity) {
  struct row {
    int grain, expected_grain, expected_capacity;
  } rows[] = {{-1, 2048, 4096}, {16, 16, 32}, {1, 1, 2}, {0, 2048, 4096}};
  for (const auto& r : rows) {
    rwbuf buffer(nullptr, r.grain);
    EXPECT_TRUE(buffer.is_valid());
    EXPECT_EQ(buffer.grain(), r.expected_grain);
    EXPECT_EQ(buffer.capacity(), r.expected_capacity);
    EXPECT_EQ(buffer.size(), 0);
  }
}

TEST(rwbuf, empty_buffer_gives_no_data_and_length_zero) {
  rwbuf buffer(nullptr);
  int length = -1;
  EXPECT_EQ(buffer.data(length), nullptr);
  EXPECT_EQ(length, 0);
}

TEST(rwbuf, growth_keeps_one_grain_to_spare) {
  // (bytes already held, request) -> capacity afterwards, grain 2048.
  struct row {
    int held, request, capacity;
  } rows[] = {
      {0, 2048, 4096},     // fits with one grain to spare
      {0, 2049, 6144},     // 2048 * (4097 / 2048 + 1)
      {100, 1948, 4096},
      {100, 1949, 6144},
      {4000, 8192, 14336},  // 2048 * ((4000 + 2048 + 8192) / 2048 + 1)
  };
  // The spare grain decides the boundary: 100 held + 1948 asked + 2048 spare is exactly 4096 and
  // fits, while one byte more makes 4097, which takes three grains, 6144.
  for (const auto& r : rows) {
    rwbuf buffer(nullptr);
    put(buffer, std::string(static_cast<std::size_t>(r.held), 'h'));
    char* room = buffer.reserve(r.request);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(buffer.capacity(), r.capacity) << r.held << "+" << r.request;
    EXPECT_EQ(buffer.size(), r.held);
    EXPECT_EQ(contents(buffer), std::string(static_cast<std::size_t>(r.held), 'h'));
    std::memset(room, 'r', static_cast<std::size_t>(r.request));  // the room is really there
  }
}

TEST(rwbuf, many_small_appends_grow_it_a_few_times_not_once_per_grain) {
  // A buffer that a peer fills line by line must not copy all it holds at every grain.
  rwbuf buffer(nullptr);
  int growths = 0;
  int capacity = buffer.capacity();
  const std::string line(31, 'x');
  while (buffer.size() < (8 << 20)) {
    put(buffer, line);
    if (buffer.capacity() != capacity) ++growths;
    capacity = buffer.capacity();
  }
  // 8 MiB is 4096 grains of 2048, so growing by a single grain each time would need thousands of
  // reallocations. The bound of 40 only passes if the step grows with the buffer.
  EXPECT_LE(growths, 40);
  EXPECT_EQ(contents(buffer).find_first_not_of('x'), std::string::npos);
}

TEST(rwbuf, consume_shrinks_only_when_emptied) {
  rwbuf buffer(nullptr);
  put(buffer, std::string(2049, 'a'));
  put(buffer, "tail");
  // The 2049 bytes forced the third grain; the four of "tail" still fit beside the spare one.
  // Without this larger capacity the shrink below would prove nothing.
  ASSERT_EQ(buffer.capacity(), 6144);

  ASSERT_EQ(buffer.consume(2049), 1);
  EXPECT_EQ(buffer.capacity(), 6144);
  EXPECT_EQ(contents(buffer), "tail");

  // Taking the last four bytes empties the buffer, and only then does the storage return to its
  // initial two grains.
  ASSERT_EQ(buffer.consume(4), 1);
  EXPECT_EQ(buffer.capacity(), 4096);
  EXPECT_EQ(buffer.size(), 0);
  put(buffer, "again");
  EXPECT_EQ(contents(buffer), "again");
}

TEST(rwbuf, out_of_range_requests_never_expose_stale_bytes) {
  rwbuf buffer(nullptr, 16);
  put(buffer, "0123456789");
  ASSERT_EQ(buffer.consume(4), 1);  // storage still holds old bytes behind the data
  EXPECT_EQ(contents(buffer), "456789");

  // Erasing past the end counts as success, while a negative position is refused with 0.
  EXPECT_EQ(buffer.erase(10, 2), 1);  // beyond the end: nothing happens
  EXPECT_EQ(contents(buffer), "456789");
  EXPECT_EQ(buffer.erase(-1, 2), 0);
  // Six bytes are held, so 6 is the last position insert accepts; 7 would leave an unwritten byte
  // between the data and the new room.
  EXPECT_EQ(buffer.insert(7, 1), nullptr);  // beyond the end
  EXPECT_EQ(buffer.insert(-1, 1), nullptr);
  EXPECT_EQ(contents(buffer), "456789");

  buffer.commit(1000);  // more than there is room for: clamped to the storage
  EXPECT_LE(buffer.size(), buffer.capacity());

  rwbuf other(nullptr, 16);
  put(other, "abc");
  EXPECT_EQ(other.consume(10), 1);  // more than held empties the buffer
  EXPECT_EQ(other.size(), 0);
  // Negative counts are refused but leave the buffer valid, unlike a failed growth, which
  // invalidates it.
  EXPECT_EQ(other.consume(-1), 0);
  EXPECT_EQ(other.reserve(-1), nullptr);
  EXPECT_TRUE(other.is_valid());
}

TEST(rwbuf, erase_in_the_middle_and_at_the_end) {
  struct row {
    int position, n;
    const char* expected;
  } rows[] = {
      {0, 3, "defgh"},  {2, 3, "abfgh"}, {5, 3, "abcde"},  // reaches the end exactly
      {5, 9, "abcde"},  {7, 1, "abcdefg"}, {0, 8, "" },   {3, 0, "abcdefgh"},
  };
  for (const auto& r : rows) {
    rwbuf buffer(nullptr);
    put(buffer, "abcdefgh");
    // A count reaching beyond the end is cut to what is there: position 5 with 9 bytes removes
    // just "fgh".
    EXPECT_EQ(buffer.erase(r.position, r.n), 1);
    EXPECT_EQ(contents(buffer), r.expected) << r.position << "," << r.n;
  }
}

TEST(rwbuf, insert_opens_room_anywhere_including_the_end) {
  struct row {
    int position;
    const char* text;
    const char* expected;
  } rows[] = {
      {0, "XY", "XYabcd"}, {2, "XY", "abXYcd"}, {4, "XY", "abcdXY"}, {2, "", "abcd"},
  };
  for (const auto& r : rows) {
    rwbuf buffer(nullptr);
    put(buffer, "abcd");
    const int n = static_cast<int>(std::strlen(r.text));
    // Position 4 equals the size and acts as an append. A length of 0 still returns a pointer, so
    // null can be read as refusal.
    char* room = buffer.insert(r.position, n);
    ASSERT_NE(room, nullptr);
    std::memcpy(room, r.text, static_cast<std::size_t>(n));
    // No commit() is needed after insert(): the gap already counts towards the size.
    EXPECT_EQ(contents(buffer), r.expected);
  }
}

TEST(rwbuf, insert_that_grows_keeps_data_around_the_gap) {
  rwbuf buffer(nullptr, 4);
  put(buffer, "head-tail");
  // The returned pointer must lie in the storage as it is after growing, with the five bytes of
  // "head-" before the gap and "tail" moved behind its 20 bytes.
  char* room = buffer.insert(5, 20);
  ASSERT_NE(room, nullptr);
  std::memset(room, '=', 20);
  EXPECT_EQ(contents(buffer), "head-" + std::string(20, '=') + "tail");
}

TEST(rwbuf, append_copies_the_other_data_and_ignores_empty) {
  rwbuf target(nullptr, 8);
  rwbuf source(nullptr, 8);
  put(target, "abc");
  // The empty source has a null data pointer and length 0, and append must take that as nothing to
  // do.
  target.append(source);
  EXPECT_EQ(contents(target), "abc");
  put(source, std::string(100, 'z'));
  target.append(source);
  EXPECT_EQ(contents(target), "abc" + std::string(100, 'z'));
  EXPECT_EQ(contents(source), std::string(100, 'z'));
}

TEST(rwbuf, copies_take_data_and_handler) {
  ehbio handler;
  ehstub creator(&handler);
  rwbuf original(&creator, 8);
  put(original, "payload");
  // Copy construction takes over the bytes, the handler and the grain.
  rwbuf copy(original);
  EXPECT_EQ(contents(copy), "payload");
  EXPECT_EQ(copy.handler(), &handler);
  EXPECT_EQ(copy.grain(), 8);

  rwbuf assigned(nullptr, 32);
  // Assignment takes only the bytes: the target keeps its own grain of 32 and its null handler.
  assigned = original;
  EXPECT_EQ(contents(assigned), "payload");
  EXPECT_EQ(assigned.grain(), 32);
  EXPECT_EQ(assigned.handler(), nullptr);
}

TEST(rwbuf, invalid_buffer_reports_and_refuses) {
  BIO* bio = BIO_new(BIO_s_mem());
  ehbio handler;
  handler.set_bio(bio);
  ehstub creator(&handler);
  rwbuf buffer(&creator, 8);
  put(buffer, "abc");
  buffer.invalidate();

  int length = 7;
  EXPECT_EQ(buffer.data(length), nullptr);
  // An invalid buffer leaves the length untouched, whereas a valid empty one sets it to 0.
  EXPECT_EQ(length, 7);
  EXPECT_EQ(buffer.reserve(1), nullptr);
  EXPECT_EQ(buffer.consume(1), 0);
  EXPECT_EQ(buffer.erase(0, 1), 0);
  EXPECT_EQ(buffer.insert(0, 1), nullptr);
  EXPECT_EQ(buffer.size(), 3);

  char* text = nullptr;
  const long n = BIO_get_mem_data(bio, &text);
  std::string expected;
  // One line for each refused call above: data, reserve, consume, erase and insert. size() reports
  // nothing and still gives 3.
  for (int i = 0; i < 5; ++i) expected += "rwbuf is not ok\n";
  // The memory BIO's text is not null-terminated and belongs to the BIO, so it is copied by length
  // before BIO_free.
  EXPECT_EQ(std::string(text, static_cast<std::size_t>(n)), expected);
  BIO_free(bio);
}

TEST(rwbuf, impossible_growth_reports_out_of_memory_and_invalidates) {
  BIO* bio = BIO_new(BIO_s_mem());
  ehbio handler;
  handler.set_bio(bio);
  ehstub creator(&handler);
  rwbuf buffer(&creator);
  // With the spare grain the request comes to 2147485048, above the int maximum of 2147483647, so
  // the size arithmetic must not wrap into a small allocation that appears to succeed.
  EXPECT_EQ(buffer.reserve(2147483000), nullptr);
  EXPECT_FALSE(buffer.is_valid());
  char* text = nullptr;
  const long n = BIO_get_mem_data(bio, &text);
  EXPECT_EQ(std::string(text, static_cast<std::size_t>(n)), "out of memory\n");
  BIO_free(bio);
}

struct scan_row {
  std::string bytes;
  int expected;  // offset of the match, -1 for none
};

// Turns the returned pointer into an offset so that rows can be compared as numbers. The length is
// passed separately, which lets rows contain null bytes.
void check_scanner(const char* (*scanner)(const char*, int), const scan_row* rows, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const auto& r = rows[i];
    const char* found = scanner(r.bytes.data(), static_cast<int>(r.bytes.size()));
    const int offset = found == nullptr ? -1 : static_cast<int>(found - r.bytes.data());
    EXPECT_EQ(offset, r.expected) << "row " << i;
  }
}

TEST(scanners, find_crlf) {
  // In "\r\r\n" the first CR fails to match, and the scan must try again at the second, giving 1.
  // The row with a null byte needs its explicit length, or the string would end up empty.
  const scan_row rows[] = {
      {"ab\r\n", 2}, {"ab\rc", -1}, {"\r", -1}, {"", -1}, {"\r\r\n", 1},
      {"a\nb\r\n", 3}, {std::string("\0\r\n", 3), 1}, {"ab\r", -1}, {"\n\r", -1},
  };
  check_scanner(find_crlf, rows, std::size(rows));
}

TEST(scanners, find_crlfcrlf) {
  // The result is the start of the four-byte sequence. In "a\r\nb\r\n\r\n" the CRLF at 1 is
  // followed by "b", so the match is at 4.
  const scan_row rows[] = {
      {"x\r\nab", -1}, {"h\r\n\r\nb", 1}, {"\r\n\r", -1}, {"\r\n\r\n", 0},
      {"a\r\nb\r\n\r\n", 4}, {"\r\r\n\r\n", 1}, {"a\r\n\r", -1},
  };
  check_scanner(find_crlfcrlf, rows, std::size(rows));
}

TEST(scanners, find_lflf) {
  // Overlapping candidates give the earliest one, so three LFs match at 0. CRLF pairs do not
  // count, as a CR separates their LFs.
  const scan_row rows[] = {
      {"a\nb", -1}, {"a\n\n", 1}, {"\n", -1}, {"\r\n\r\n", -1}, {"\n\n\n", 0},
      {std::string("a\0\n\n", 4), 2},
  };
  check_scanner(find_lflf, rows, std::size(rows));
}

TEST(scanners, never_read_past_the_given_length) {
  const char text[] = "ab\r\n";
  // The LF is in memory at index 3, but a length of 3 ends at the CR, so a scanner that peeks one
  // byte ahead would wrongly match.
  EXPECT_EQ(find_crlf(text, 3), nullptr);
  EXPECT_EQ(find_crlf(static_cast<const char*>(nullptr), 0), nullptr);
}

}  // namespace
}  // namespace zub
