/*
 * Keeps bytes in one contiguous block that is reallocated as it grows, and scans text for line
 * ends. Functions that add data get their space from make_room, which may replace the block, so
 * pointers taken before a reserve, insert or append can be stale afterwards. Writing takes two
 * steps: reserve returns the first free byte, and commit then moves length_ past what was filled.
 * An allocation that fails yields null instead of an exception and ends in fail_out_of_memory,
 * after which check_ok turns later calls away.
 */
#include "iolib/rwbuf.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

namespace zub {

namespace {

std::unique_ptr<char[]> allocate(int size) {
  return std::unique_ptr<char[]>(new (std::nothrow) char[static_cast<std::size_t>(size)]);
}

}  // namespace

rwbuf::rwbuf(const ehstub* creator, int grain)
    : ehstub(creator), grain_(grain <= 0 ? default_grain : grain) {
  // The limit keeps 2 * grain_ at or below half of INT_MAX, so the doubling below cannot overflow.
  if (grain_ > INT_MAX / 4) {
    fail_out_of_memory();
    return;
  }
  bytes_ = allocate(2 * grain_);
  if (!bytes_) {
    fail_out_of_memory();
    return;
  }
  capacity_ = 2 * grain_;
}

rwbuf::rwbuf(const rwbuf& other)
    : ehstub(other), validator(), capacity_(other.capacity_), length_(other.length_),
      grain_(other.grain_) {
  if (!other.bytes_) {
    fail_out_of_memory();
    return;
  }
  bytes_ = allocate(capacity_);
  if (!bytes_) {
    fail_out_of_memory();
    return;
  }
  std::memcpy(bytes_.get(), other.bytes_.get(), static_cast<std::size_t>(capacity_));
}

rwbuf& rwbuf::operator=(const rwbuf& other) {
  // The old block is freed before the new one is allocated, so assigning a buffer to itself would
  // destroy its own source. The target keeps its own grain_.
  if (this == &other) return *this;
  bytes_.reset();
  length_ = 0;
  capacity_ = 0;
  if (other.bytes_) bytes_ = allocate(other.capacity_);
  if (!bytes_) {
    fail_out_of_memory();
    return *this;
  }
  capacity_ = other.capacity_;
  length_ = other.length_;
  std::memcpy(bytes_.get(), other.bytes_.get(), static_cast<std::size_t>(capacity_));
  return *this;
}

rwbuf::~rwbuf() = default;

bool rwbuf::check_ok() {
  if (is_valid()) return true;
  ehreport(this, "rwbuf is not ok\n");
  return false;
}

void rwbuf::fail_out_of_memory() {
  ehreport(this, "out of memory\n");
  invalidate();
}

int rwbuf::make_room(int n) {
  if (!check_ok()) return 0;
  if (n < 0) return 0;
  // Computed in 64 bits, because n + grain_ can exceed INT_MAX.
  const std::int64_t wanted = static_cast<std::int64_t>(n) + grain_;
  if (static_cast<std::int64_t>(capacity_) - length_ >= wanted) return 1;

  // At least half as much again as it holds, in whole grains: a buffer that grows by many
  // small appends copies its bytes a few times, not once per grain.
  const std::int64_t grain = grain_;
  // With grain 2048, capacity 16384, length 15000 and n 100, wanted is 2148 but only 1384 bytes
  // are free. by_grain gives 9 grains (18432), by_half gives 12 (24576), and the larger one wins.
  const std::int64_t by_grain = grain * ((length_ + wanted) / grain + 1);
  const std::int64_t by_half = grain * ((std::int64_t{capacity_} * 3 / 2 + grain - 1) / grain);
  const std::int64_t new_capacity = by_grain > by_half ? by_grain : by_half;
  if (new_capacity > INT_MAX) {
    fail_out_of_memory();
    return 0;
  }
  auto grown = allocate(static_cast<int>(new_capacity));
  if (!grown) {
    fail_out_of_memory();
    return 0;
  }
  // Only committed bytes move to the new block; anything written after a reserve but not yet
  // committed is lost here.
  if (length_ > 0) std::memcpy(grown.get(), bytes_.get(), static_cast<std::size_t>(length_));
  bytes_ = std::move(grown);
  capacity_ = static_cast<int>(new_capacity);
  return 1;
}

char* rwbuf::reserve(int n) {
  if (!make_room(n)) return nullptr;
  return bytes_.get() + length_;
}

// Compares n with the room left, since length_ + n could overflow. With capacity 4096 and length
// 4000, commit(200) adds 96.
int rwbuf::commit(int n) {
  // Never count bytes beyond the storage as data, whatever the caller reserved.
  if (n > 0) length_ += n <= capacity_ - length_ ? n : capacity_ - length_;
  return 1;
}

char* rwbuf::data(int& length) {
  if (!check_ok()) return nullptr;
  length = length_;
  return length_ > 0 ? bytes_.get() : nullptr;
}

int rwbuf::consume(int n) {
  if (!check_ok()) return 0;
  if (n < 0) return 0;
  if (n >= length_) {
    length_ = 0;
    // With grain 2048, an emptied block of 24576 bytes is swapped for one of 4096. A block of two
    // grains is kept, so small steady traffic does not allocate each time.
    if (capacity_ > 2 * grain_) {
      bytes_ = allocate(2 * grain_);
      capacity_ = bytes_ ? 2 * grain_ : 0;
      if (!bytes_) fail_out_of_memory();
    }
    return 1;
  }
  // The ranges may overlap, hence memmove. Each partial consume shifts all remaining bytes, so
  // many tiny ones on a full buffer are costly.
  std::memmove(bytes_.get(), bytes_.get() + n, static_cast<std::size_t>(length_ - n));
  length_ -= n;
  return 1;
}

int rwbuf::erase(int position, int n) {
  if (!check_ok()) return 0;
  if (position < 0 || n < 0) return 0;
  if (position >= length_) return 1;  // nothing there to remove
  // With length 10 and position 4, n = 3 moves the last 3 bytes down and leaves 7; n = 6 or more
  // just cuts the length to 4. The 64-bit sum keeps a huge n from wrapping.
  if (static_cast<std::int64_t>(position) + n < length_) {
    std::memmove(bytes_.get() + position, bytes_.get() + position + n,
                 static_cast<std::size_t>(length_ - position - n));
    length_ -= n;
  } else {
    length_ = position;
  }
  return 1;
}

char* rwbuf::insert(int position, int n) {
  if (!check_ok()) return nullptr;
  if (position < 0 || position > length_) return nullptr;
  if (!make_room(n)) return nullptr;
  // Taken only after make_room, which may have replaced the block and which also refuses a
  // negative n.
  char* at = bytes_.get() + position;
  std::memmove(at + n, at, static_cast<std::size_t>(length_ - position));
  length_ += n;
  return at;
}

rwbuf& rwbuf::append(rwbuf& other) {
  int count = 0;
  const char* source = other.data(count);
  if (source == nullptr || count <= 0) return *this;
  char* target = reserve(count);
  if (target == nullptr) {
    // make_room has already reported and invalidated when its allocation failed; the test avoids a
    // second report.
    if (is_valid()) fail_out_of_memory();
    return *this;
  }
  std::memcpy(target, source, static_cast<std::size_t>(count));
  commit(count);
  return *this;
}

namespace {

// First position where the whole terminator stands, scanning only positions where it fits.
const char* find_terminator(const char* p, int n, const char* terminator, int size) {
  if (p == nullptr || n < size) return nullptr;
  // The size check above keeps last from falling before p. With n = 5 and size = 4, last is p + 1,
  // so two positions are tried.
  const char* last = p + (n - size);
  for (const char* at = p; at <= last; ++at) {
    if (*at == terminator[0] && std::memcmp(at, terminator, static_cast<std::size_t>(size)) == 0)
      return at;
  }
  return nullptr;
}

}  // namespace

const char* find_crlf(const char* p, int n) { return find_terminator(p, n, "\r\n", 2); }
const char* find_crlfcrlf(const char* p, int n) { return find_terminator(p, n, "\r\n\r\n", 4); }
const char* find_lflf(const char* p, int n) { return find_terminator(p, n, "\n\n", 2); }

}  // namespace zub
