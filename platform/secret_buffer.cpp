/*
 * Holds secret bytes in one heap block and wipes them when they are cut off, released or moved to
 * a bigger block. Content is added through reserve, the one place that allocates, while release is
 * the one that frees. The block has a spare byte beyond its capacity, so a zero can follow the
 * data even when it is full.
 */
#include "platform/secret_buffer.h"

#include <openssl/crypto.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace zub {

secret_buffer::~secret_buffer() { release(); }

secret_buffer& secret_buffer::operator=(const secret_buffer& other) {
  // assign wipes the current bytes first, so assigning a buffer to itself would lose its contents.
  if (this != &other) assign(other.data_, other.size_);
  return *this;
}

secret_buffer::secret_buffer(secret_buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

secret_buffer& secret_buffer::operator=(secret_buffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void secret_buffer::release() {
  if (data_ != nullptr) {
    OPENSSL_cleanse(data_, capacity_ + 1);
    delete[] data_;
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

void secret_buffer::reserve(std::size_t size) {
  if (size <= capacity_ && data_ != nullptr) return;
  // Doubles from 32: a request for 100 bytes gives 128, plus the spare byte.
  std::size_t cap = capacity_ < 32 ? 32 : capacity_;
  while (cap < size) cap *= 2;
  auto* fresh = new unsigned char[cap + 1]();
  if (data_ != nullptr) std::memcpy(fresh, data_, size_);
  std::size_t keep = size_;
  release();
  data_ = fresh;
  size_ = keep;
  capacity_ = cap;
}

void secret_buffer::resize(std::size_t size) {
  if (size < size_) {
    truncate(size);
    return;
  }
  reserve(size);
  std::memset(data_ + size_, 0, size - size_ + 1);
  size_ = size;
}

void secret_buffer::assign(const void* data, std::size_t size) {
  truncate(0);
  append(data, size);
}

void secret_buffer::append(const void* data, std::size_t size) {
  // Allocates even for an empty append when there is no block yet, because the closing zero needs
  // a place.
  reserve(size_ + size);
  if (size > 0) std::memcpy(data_ + size_, data, size);
  size_ += size;
  data_[size_] = 0;
}

void secret_buffer::truncate(std::size_t size) {
  if (data_ == nullptr || size >= size_) return;
  OPENSSL_cleanse(data_ + size, size_ - size);
  size_ = size;
  data_[size_] = 0;
}

const char* secret_buffer::c_str() const {
  return data_ == nullptr ? "" : reinterpret_cast<const char*>(data_);
}

int read_secret_fd(int fd, secret_buffer& out, std::size_t limit) {
  out.clear();
  unsigned char buf[512];
  int err = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    // A chunk that would pass the limit is dropped whole: with a limit of 600, reads of 512 and
    // 100 bytes leave 512 in out.
    if (out.size() + static_cast<std::size_t>(n) > limit) {
      err = EFBIG;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  OPENSSL_cleanse(buf, sizeof buf);
  return err;
}

}  // namespace zub
