// The error list's text: the operation's messages, then the thread's pending crypto errors,
// and both are gone afterwards.

#include "manager/core/error_list.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <memory>
#include <thread>

namespace zub {
namespace {

struct bio_free {
  void operator()(BIO* b) const { BIO_free(b); }
};

TEST(error_list, messages_then_errors_with_their_source_and_then_nothing) {
  std::unique_ptr<BIO, bio_free> messages(BIO_new(BIO_s_mem()));
  BIO_printf(messages.get(), "first message\nno line end");
  std::unique_ptr<BIO, bio_free> empty(BIO_new_mem_buf("", 0));
  EXPECT_EQ(PEM_read_bio_X509(empty.get(), nullptr, nullptr, nullptr), nullptr);
  const std::string text = take_error_list_text(messages.get());
  // A message without a line end is followed directly by the first error line.
  ASSERT_EQ(text.rfind("first message\nno line end", 0), 0u) << text;
  const std::string error = text.substr(std::string("first message\nno line end").size());
  EXPECT_NE(error.find(":error:"), std::string::npos) << error;
  EXPECT_NE(error.find(".c:"), std::string::npos) << "names the source file: " << error;
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(take_error_list_text(messages.get()), "");
}

TEST(error_list, a_worker_threads_errors_are_handed_on) {
  std::unique_ptr<BIO, bio_free> messages(BIO_new(BIO_s_mem()));
  std::thread worker([&] {
    std::unique_ptr<BIO, bio_free> empty(BIO_new_mem_buf("", 0));
    PEM_read_bio_X509(empty.get(), nullptr, nullptr, nullptr);
    move_error_queue(messages.get());
  });
  worker.join();
  EXPECT_NE(take_error_list_text(messages.get()).find(":error:"), std::string::npos);
}

}  // namespace
}  // namespace zub
