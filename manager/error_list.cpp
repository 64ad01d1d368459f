/*
 * Empties OpenSSL's error queue, which belongs to the calling thread, either into a text to show
 * or into a BIO that collects messages for later.
 */
#include "manager/error_list.h"

#include <openssl/err.h>
#include <unistd.h>

namespace zub {

namespace {

std::string drain_error_queue() {
  std::string lines;
  const long thread = static_cast<long>(gettid());
  const char* file = nullptr;
  int line = 0;
  unsigned long code;
  // Each call removes the oldest entry and 0 means none is left, so the lines keep the order in
  // which the errors arose.
  while ((code = ERR_get_error_all(&file, &line, nullptr, nullptr, nullptr)) != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    lines += std::to_string(thread) + ":" + text + ":" + (file ? file : "") + ":" +
             std::to_string(line) + "\n";
  }
  return lines;
}

}  // namespace

std::string take_error_list_text(BIO* messages) {
  std::string text;
  if (messages != nullptr) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(messages, &data);
    // The data still belongs to the BIO, so it is copied before the reset discards it.
    if (length > 0) text.assign(data, static_cast<std::size_t>(length));
    (void)BIO_reset(messages);
  }
  return text + drain_error_queue();
}

// The queue is emptied even when messages is null; its lines are then dropped.
void move_error_queue(BIO* messages) {
  const std::string lines = drain_error_queue();
  if (messages != nullptr && !lines.empty())
    BIO_write(messages, lines.data(), static_cast<int>(lines.size()));
}

}  // namespace zub
