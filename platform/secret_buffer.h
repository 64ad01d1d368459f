// A byte buffer for secrets (passwords, keys): wiped with OPENSSL_cleanse before its memory is
// released, also when it grows, so no copy of a secret stays behind in freed memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zub {

class secret_buffer {
 public:
  secret_buffer() = default;
  secret_buffer(const void* data, std::size_t size) { assign(data, size); }
  explicit secret_buffer(std::string_view text) { assign(text.data(), text.size()); }
  ~secret_buffer();
  secret_buffer(const secret_buffer& other) { assign(other.data_, other.size_); }
  secret_buffer& operator=(const secret_buffer& other);
  secret_buffer(secret_buffer&& other) noexcept;
  secret_buffer& operator=(secret_buffer&& other) noexcept;

  void assign(const void* data, std::size_t size);
  void append(const void* data, std::size_t size);
  void push_back(char c) { append(&c, 1); }
  // Shortens the buffer to `size` bytes; the bytes cut off are wiped.
  void truncate(std::size_t size);
  void clear() { truncate(0); }
  // Makes room for `size` bytes (wiping and freeing the old allocation) without changing the
  // contents; data() then stays valid for writes up to capacity().
  void reserve(std::size_t size);
  void resize(std::size_t size);

  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const {
    return {reinterpret_cast<const char*>(data_), size_};
  }
  // A zero-terminated text view (the buffer keeps one spare zero byte after its data).
  const char* c_str() const;

 private:
  void release();

  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Reads `fd` to its end into `out`, at most `limit` bytes, wiping the read buffer. 0, EFBIG
// when there is more, or the errno of a failed read; `out` holds what was read.
int read_secret_fd(int fd, secret_buffer& out, std::size_t limit);

}  // namespace zub
