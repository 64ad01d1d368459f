// The byte buffer of every connection end, and the line scanners of the protocol code.
//
// Writers reserve room at the end and commit what they filled; readers take the data at the
// front and consume what they used; protocol code also erases and inserts in the middle. The
// data always starts at the beginning of the storage. The buffer grows in whole grains, by at
// least half its capacity at a time, keeps one grain to spare for the next read, and falls
// back to two grains whenever a consume empties it. A failed allocation makes the buffer invalid for good; every operation but
// commit and size then reports "rwbuf is not ok\n" and fails.
#pragma once

#include <memory>

#include "iolib/eh.h"

namespace zub {

class rwbuf : public virtual ehstub, public virtual validator {
 public:
  static constexpr int default_grain = 2048;

  // A grain of -1 (or any other value below 1) means default_grain. Takes the creator's handler and prefix.
  explicit rwbuf(const ehstub* creator, int grain = -1);
  rwbuf(const rwbuf& other);
  rwbuf& operator=(const rwbuf& other);
  virtual ~rwbuf();

  // Room for n bytes at the end of the data, or null.
  virtual char* reserve(int n);
  // Counts n reserved bytes as data (never more than the room there is). Always 1.
  virtual int commit(int n);
  // The first byte (null when empty or invalid); length receives the byte count when valid.
  virtual char* data(int& length);
  // Drops n bytes from the front (everything, when n reaches the length). 1, or 0 on failure.
  virtual int consume(int n);
  // Removes n bytes at position; a range reaching the end truncates at position, a position at
  // or beyond the end changes nothing. 1, or 0 on failure.
  virtual int erase(int position, int n);
  // Opens n bytes at position (0 to the length) and returns them for the caller to fill, or null.
  virtual char* insert(int position, int n);

  int size() const { return length_; }
  int capacity() const { return capacity_; }
  int grain() const { return grain_; }

  // Appends the other buffer's data; a failed reservation reports and invalidates this buffer.
  rwbuf& append(rwbuf& other);
  // Makes sure n more bytes fit with one grain to spare. 1, or 0 on failure.
  int make_room(int n);

 private:
  bool check_ok();
  void fail_out_of_memory();

  std::unique_ptr<char[]> bytes_;
  int capacity_ = 0;
  int length_ = 0;
  int grain_ = default_grain;
};

// Each scanner returns the first byte of the first complete terminator in [p, p + n), or null.
const char* find_crlf(const char* p, int n);      // CR LF
const char* find_crlfcrlf(const char* p, int n);  // CR LF CR LF
const char* find_lflf(const char* p, int n);      // LF LF

inline char* find_crlf(char* p, int n) {
  return const_cast<char*>(find_crlf(static_cast<const char*>(p), n));
}
inline char* find_crlfcrlf(char* p, int n) {
  return const_cast<char*>(find_crlfcrlf(static_cast<const char*>(p), n));
}
inline char* find_lflf(char* p, int n) {
  return const_cast<char*>(find_lflf(static_cast<const char*>(p), n));
}

}  // namespace zub
