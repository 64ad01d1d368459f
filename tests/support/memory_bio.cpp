/*
 * Copies a memory BIO's bytes into a string without consuming them, zero bytes included.
 */
#include "tests/support/memory_bio.h"

namespace zub::test {

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return length > 0 && data ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace zub::test
