/*
 * Drains the thread's crypto errors into a memory BIO, behind messages already there, then copies
 * everything out as one string and empties the BIO.
 */
#include "manager/core/error_list.h"

#include "iolib/eh.h"
#include "secconf/ossl_ptr.h"

namespace zub {

std::string take_error_list_text(BIO* messages) {
  bio_ptr own;
  if (messages == nullptr) {
    // Without a caller's BIO, a temporary one owned by `own` collects the errors.
    own.reset(BIO_new(BIO_s_mem()));
    messages = own.get();
  }
  move_error_queue(messages);
  std::string text;
  char* data = nullptr;
  const long length = BIO_get_mem_data(messages, &data);
  if (length > 0) text.assign(data, static_cast<std::size_t>(length));
  (void)BIO_reset(messages);
  return text;
}

void move_error_queue(BIO* messages) { write_crypto_error_queue(messages); }

}  // namespace zub
