// Error reporting: what reaches the BIO, in how many writes, with and without prefix and
// crypto error queue, and the socket-error report with and without the system's text.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "iolib/eh.h"
#include "platform/winsock.h"

namespace zub {
namespace {

// A memory BIO that also records every single BIO_write it receives.
class recording_bio {
 public:
  // The BIO carries the address of this object as its callback argument, which is how the static
  // callback finds writes_. The object must therefore stay where it is for as long as the BIO
  // lives.
  recording_bio() : bio_(BIO_new(BIO_s_mem())) {
    BIO_set_callback_arg(bio_, reinterpret_cast<char*>(this));
    BIO_set_callback_ex(bio_, &recording_bio::callback);
  }
  ~recording_bio() { BIO_free(bio_); }
  // A copy would free the same BIO a second time, and the BIO would still point its callback at
  // the first object.
  recording_bio(const recording_bio&) = delete;
  recording_bio& operator=(const recording_bio&) = delete;

  BIO* get() const { return bio_; }
  const std::vector<std::string>& writes() const { return writes_; }
  std::string contents() const {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio_, &data);
    return std::string(data, static_cast<std::size_t>(n));
  }

 private:
  // OpenSSL calls this before and after an operation. After a write, oper has BIO_CB_RETURN added,
  // so the plain comparison records a write once, before it happens. Before the operation ret is
  // 1, and returning zero or less would stop the write.
  static long callback(BIO* bio, int oper, const char* argp, size_t len, int, long, int ret,
                       size_t*) {
    if (oper == BIO_CB_WRITE) {
      auto* self = reinterpret_cast<recording_bio*>(BIO_get_callback_arg(bio));
      self->writes_.emplace_back(argp, len);
    }
    return ret;
  }

  BIO* bio_;
  std::vector<std::string> writes_;
};

// An engine-like object that reports through its stub.
class reporter : public virtual ehstub, public virtual validator {
 public:
  explicit reporter(const ehstub* creator) : ehstub(creator) {}
};

// Sets the entry up by hand instead of with ERR_raise, which would record this file and line. The
// given file and line are what queue_line expects to find.
void queue_crypto_error(int reason, const char* file, int line) {
  ERR_new();
  ERR_set_debug(file, line, "test_function");
  ERR_set_error(ERR_LIB_BIO, reason, nullptr);
}

std::string queue_line(int reason, const char* file, int line, const std::string& prefix) {
  char text[256];
  ERR_error_string_n(ERR_PACK(ERR_LIB_BIO, 0, reason), text, sizeof text);
  const long id = static_cast<long>(CRYPTO_THREAD_get_current_id());
  std::string out = prefix.empty() ? "" : prefix + ": ";
  return out + std::to_string(id) + ":" + text + ":" + file + ":" + std::to_string(line) + "\n";
}

class ehbio_test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The OpenSSL error queue belongs to the thread and outlives a test. An entry left over would
    // be written ahead of the next message and upset the write counts.
    ERR_clear_error();
    handler.set_bio(sink.get());
  }
  void TearDown() override { ERR_clear_error(); }

  recording_bio sink;
  ehbio handler;
};

TEST_F(ehbio_test, empty_queue_and_no_prefix_writes_exactly_the_message_once) {
  reporter object(&handler);
  ehreport(&object, "unable to bind to %s:%d\n", "10.1.2.3", 80);
  ASSERT_EQ(sink.writes().size(), 1u);
  EXPECT_EQ(sink.writes()[0], "unable to bind to 10.1.2.3:80\n");
}

TEST_F(ehbio_test, queued_crypto_errors_come_first_oldest_first_and_drain_the_queue) {
  struct case_row {
    const char* prefix;
  } rows[] = {{""}, {"zubd"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.prefix);
    recording_bio local;
    ehbio local_handler;
    local_handler.set_bio(local.get());
    reporter object(&local_handler);
    object.set_prefix(row.prefix);

    queue_crypto_error(BIO_R_BROKEN_PIPE, "first.c", 11);
    queue_crypto_error(BIO_R_UNSUPPORTED_METHOD, "second.c", 22);
    ehreport(&object, "ERR handshake failed\n");

    const std::string prefix = row.prefix;
    ASSERT_EQ(local.writes().size(), 3u);
    EXPECT_EQ(local.writes()[0], queue_line(BIO_R_BROKEN_PIPE, "first.c", 11, prefix));
    EXPECT_EQ(local.writes()[1], queue_line(BIO_R_UNSUPPORTED_METHOD, "second.c", 22, prefix));
    EXPECT_EQ(local.writes()[2], (prefix.empty() ? "" : prefix + ": ") + "ERR handshake failed\n");
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}

TEST_F(ehbio_test, handler_without_bio_drops_the_report_and_keeps_the_queue) {
  ehbio silent;
  reporter object(&silent);
  queue_crypto_error(BIO_R_BROKEN_PIPE, "kept.c", 1);
  ehreport(&object, "lost\n");
  EXPECT_NE(ERR_peek_error(), 0u);
  EXPECT_TRUE(sink.writes().empty());
}

// Three ways to have nowhere to report: a base handler, a stub made without a creator, and no
// object at all. The queue keeps its entry through all three.
TEST_F(ehbio_test, plain_eh_and_null_handler_have_no_effect) {
  eh quiet;
  reporter through_eh(&quiet);
  reporter through_nothing(nullptr);
  queue_crypto_error(BIO_R_BROKEN_PIPE, "kept.c", 1);
  ehreport(&through_eh, "nothing %d\n", 1);
  ehreport(&through_nothing, "nothing %d\n", 2);
  ehreport(static_cast<const ehstub*>(nullptr), "nothing\n");
  EXPECT_NE(ERR_peek_error(), 0u);
  EXPECT_TRUE(sink.writes().empty());
}

// One write matters because a sink may make an entry of each write, as the event log does.
TEST_F(ehbio_test, long_message_is_delivered_whole_in_one_write) {
  reporter object(&handler);
  const std::string long_text(5000, 'x');
  ehreport(&object, "%s\n", long_text.c_str());
  ASSERT_EQ(sink.writes().size(), 1u);
  EXPECT_EQ(sink.writes()[0], long_text + "\n");
}

TEST_F(ehbio_test, copied_stub_reports_to_the_same_handler_with_the_same_prefix) {
  reporter original(&handler);
  original.set_prefix("p");
  // The copy gets both the handler and the prefix from the stub it is made from; set_handler gives
  // the same to a stub made empty.
  reporter copy(&original);
  ehstub assigned;
  assigned.set_handler(original);
  ehreport(&copy, "one\n");
  ehreport(&assigned, "two\n");
  EXPECT_EQ(sink.contents(), "p: one\np: two\n");
  EXPECT_EQ(copy.handler(), &handler);
}

// The prefix comes before INF, so the line no longer starts with its tag. The event-log sink looks
// for a tag only at the start and would file this line as an error.
TEST_F(ehbio_test, prefix_hides_the_priority_tag) {
  reporter object(&handler);
  object.set_prefix("svc");
  ehreport(&object, "INF CONNECT session: x\n");
  EXPECT_EQ(sink.contents(), "svc: INF CONNECT session: x\n");
}

TEST(ehformat, formats_beyond_every_buffer_doubling_without_cutting) {
  // The bar after the text shows up a lost last character. It also shifts the sizes: 1999 letters
  // make 2000 characters, or 2001 bytes with the terminator.
  for (std::size_t size : {0u, 1999u, 2000u, 2001u, 4000u, 4001u, 8001u, 20000u}) {
    const std::string text(size, 'a');
    auto formatted = ehformat("%s|", text.c_str());
    ASSERT_TRUE(formatted);
    EXPECT_EQ(std::string(formatted.get()), text + "|") << size;
  }
}

TEST(validator, is_valid_from_construction_until_invalidated) {
  validator v;
  EXPECT_EQ(v.is_valid(), 1);
  v.invalidate();
  EXPECT_EQ(v.is_valid(), 0);
}

TEST(wsa_error_name, table_names_and_unknown_codes) {
  struct row {
    long code;
    const char* name;
  } rows[] = {
      {10000, "WSABASEERR"},       {10004, "WSAEINTR"},         {10035, "WSAEWOULDBLOCK"},
      {10036, "WSAEINPROGRESS"},   {10048, "WSAEADDRINUSE"},    {10061, "WSAECONNREFUSED"},
      {10071, "WSAEREMOTE"},       {10101, "WSAEDISCON"},       {11001, "WSAHOST_NOT_FOUND"},
      {11004, "WSANO_DATA"},       {0, "???"},                  {10001, "???"},
      {10072, "???"},              {11005, "???"},              {-1, "???"},
  };
  for (const auto& r : rows) EXPECT_STREQ(wsa_error_name(r.code), r.name) << r.code;

  // Counting the names over the whole range catches an entry added to or missing from the table
  // that the rows above do not touch.
  int named = 0;
  for (long code = 9000; code < 12000; ++code) named += std::strcmp(wsa_error_name(code), "???") != 0;
  EXPECT_EQ(named, 52);
}

class ehreport_wsa_test : public ehbio_test {};

TEST_F(ehreport_wsa_test, code_without_system_text_is_reported_by_name) {
  reporter object(&handler);
  struct row {
    int code;
    const char* expected;
  } rows[] = {
      {WSAEADDRINUSE, "unable to bind:10048:WSAEADDRINUSE\n"},
      {12345, "unable to bind:12345:???\n"},
  };
  for (const auto& r : rows) {
    recording_bio local;
    handler.set_bio(local.get());
    WSASetLastError(r.code);
    ehreport_wsa(&object, "unable to bind");
    ASSERT_EQ(local.writes().size(), 1u);
    EXPECT_EQ(local.writes()[0], r.expected);
  }
  handler.set_bio(sink.get());
}

TEST_F(ehreport_wsa_test, failed_bind_is_reported_with_the_system_text) {
  reporter object(&handler);
  const int first = ::socket(AF_INET, SOCK_STREAM, 0);
  const int second = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  // Port 0 lets the system choose a free port. getsockname then writes the chosen one into
  // address, so the second bind asks for exactly the port that is taken.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(first, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(first, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(::listen(first, 1), 0);

  const int result = ::bind(second, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ASSERT_EQ(result, SOCKET_ERROR);
  // The report comes before the sockets are closed, because a close may change the last error it
  // reads.
  ehreport_wsa(&object, "unable to bind");
  closesocket(first);
  closesocket(second);

  ASSERT_EQ(sink.writes().size(), 1u);
  // EADDRINUSE appears under its Winsock number 10048, followed by the system's text in place of
  // the name.
  EXPECT_EQ(sink.writes()[0], std::string("unable to bind:10048:") + std::strerror(EADDRINUSE) + "\n");
}

}  // namespace
}  // namespace zub
