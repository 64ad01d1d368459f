#include "protocols/http_request_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/param_name.h"

namespace zub {
namespace {

// The credentials line for the mapped name "alice": base64 of "alice:alice".
const std::string alice = "Authorization: Basic YWxpY2U6YWxpY2U=\r\n";
const std::string mapped = "alice";

struct outcome {
  int result = 1;
  std::string passed;   // what went to the server
  std::string left;     // what waits in the input
  std::string message;  // the reason of a refusal
};

std::string text_of(rwbuf& buffer) {
  int length = 0;
  const char* data = buffer.data(length);
  return data ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// Feeds the pieces one after the other, running the filter after each, as the end does when
// they arrive in separate reads; stops at the first refusal.
outcome feed(const std::vector<std::string>& pieces, const std::string* name = &mapped) {
  http_request_filter filter;
  rwbuf input(nullptr), output(nullptr);
  outcome got;
  for (const std::string& piece : pieces) {
    if (!piece.empty()) {
      std::memcpy(input.reserve(static_cast<int>(piece.size())), piece.data(), piece.size());
      input.commit(static_cast<int>(piece.size()));
    }
    got.result = filter.run(input, output, name);
    if (got.result == -1) {
      got.message = filter.message();
      break;
    }
  }
  got.passed = text_of(output);
  got.left = text_of(input);
  return got;
}

struct stream_case {
  const char* name;
  std::string stream;
  std::string passed;     // what reaches the server
  const char* refusal;    // null: accepted
  std::string left = "";  // accepted: what is still waiting
};

// A failing case is shown by its name.
void PrintTo(const stream_case& c, std::ostream* out) { *out << c.name; }

const std::string get = "GET / HTTP/1.1\r\n";

const stream_case stream_cases[] = {
    // Requests that pass, each with the credentials line as its first header line.
    {"request without header lines", get + "\r\n", get + alice + "\r\n", nullptr},
    {"client credentials removed, other lines kept",
     "GET /x HTTP/1.0\r\nHost: h\r\nAuthorization: Basic Zm9vOmJhcg==\r\nAccept: */*\r\n\r\n",
     "GET /x HTTP/1.0\r\n" + alice + "Host: h\r\nAccept: */*\r\n\r\n", nullptr},
    {"two credentials lines in any letter case removed",
     get + "authorization: a\r\nHost: h\r\nAUTHORIZATION: b\r\n\r\n",
     get + alice + "Host: h\r\n\r\n", nullptr},
    {"names that only begin alike stay",
     get + "Authorization-X: 1\r\nAuth: 2\r\nProxy-Authorization: 3\r\n\r\n",
     get + alice + "Authorization-X: 1\r\nAuth: 2\r\nProxy-Authorization: 3\r\n\r\n", nullptr},
    {"every method",
     "OPTIONS * HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\nHEAD / HTTP/1.1\r\n\r\n"
     "PUT / HTTP/1.1\r\n\r\nPOST / HTTP/1.1\r\n\r\nDELETE / HTTP/1.1\r\n\r\n"
     "TRACE / HTTP/1.0\r\n\r\n",
     "OPTIONS * HTTP/1.1\r\n" + alice + "\r\nGET / HTTP/1.1\r\n" + alice +
         "\r\nHEAD / HTTP/1.1\r\n" + alice + "\r\nPUT / HTTP/1.1\r\n" + alice +
         "\r\nPOST / HTTP/1.1\r\n" + alice + "\r\nDELETE / HTTP/1.1\r\n" + alice +
         "\r\nTRACE / HTTP/1.0\r\n" + alice + "\r\n",
     nullptr},
    {"empty lines between requests pass", "\r\n\r\n" + get + "\r\n\r\n" + get + "\r\n",
     "\r\n\r\n" + get + alice + "\r\n\r\n" + get + alice + "\r\n", nullptr},
    {"counted body passes unexamined, then the next request",
     "POST /p HTTP/1.1\r\nContent-Length: 20\r\n\r\nGET / HTTP/1.1\r\n\r\nAB" + get + "\r\n",
     "POST /p HTTP/1.1\r\n" + alice + "Content-Length: 20\r\n\r\nGET / HTTP/1.1\r\n\r\nAB" + get +
         alice + "\r\n",
     nullptr},
    {"zero length body", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n" + get + "\r\n",
     "POST / HTTP/1.1\r\n" + alice + "Content-Length: 0\r\n\r\n" + get + alice + "\r\n", nullptr},
    {"length with leading blanks and tabs", "POST / HTTP/1.1\r\nContent-length: \t 3\r\n\r\nabc",
     "POST / HTTP/1.1\r\n" + alice + "Content-length: \t 3\r\n\r\nabc", nullptr},
    {"chunked body and empty trailer, then the next request",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n" +
         get + "\r\n",
     "POST / HTTP/1.1\r\n" + alice +
         "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n" + get + alice +
         "\r\n",
     nullptr},
    {"chunked in upper case",
     "PUT / HTTP/1.1\r\ntransfer-encoding: CHUNKED\r\n\r\n1\r\nx\r\n0\r\n\r\n",
     "PUT / HTTP/1.1\r\n" + alice + "transfer-encoding: CHUNKED\r\n\r\n1\r\nx\r\n0\r\n\r\n",
     nullptr},
    {"chunk extension ignored, size 1a",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1a;name=value\r\n" +
         std::string(26, 'z') + "\r\n0\r\n\r\n",
     "POST / HTTP/1.1\r\n" + alice + "Transfer-Encoding: chunked\r\n\r\n1a;name=value\r\n" +
         std::string(26, 'z') + "\r\n0\r\n\r\n",
     nullptr},
    {"chunk size, blanks and an extension",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5 \t;a=\"b c\"\r\nhello\r\n0 \r\n\r\n",
     "POST / HTTP/1.1\r\n" + alice +
         "Transfer-Encoding: chunked\r\n\r\n5 \t;a=\"b c\"\r\nhello\r\n0 \r\n\r\n",
     nullptr},
    {"chunk size of sixteen digits",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n000000000000000A\r\n0123456789\r\n"
     "0\r\n\r\n",
     "POST / HTTP/1.1\r\n" + alice +
         "Transfer-Encoding: chunked\r\n\r\n000000000000000A\r\n0123456789\r\n0\r\n\r\n",
     nullptr},
    {"trailer loses its credentials lines, other lines pass",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-Sum: 1\r\nAuthorization: "
     "t\r\nauthorization: u\r\nX-End: 2\r\n\r\n" +
         get + "\r\n",
     "POST / HTTP/1.1\r\n" + alice +
         "Transfer-Encoding: chunked\r\n\r\n0\r\nX-Sum: 1\r\nX-End: 2\r\n\r\n" + get + alice +
         "\r\n",
     nullptr},
    {"trailer of credentials lines alone",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nAuthorization: t\r\n\r\n",
     "POST / HTTP/1.1\r\n" + alice + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", nullptr},
    {"names made of every token character pass",
     get + "!#$%&'*+-.^_`|~09azAZ: v\r\n\r\n", get + alice + "!#$%&'*+-.^_`|~09azAZ: v\r\n\r\n",
     nullptr},
    {"largest content length accepted, its body waits for bytes",
     "POST / HTTP/1.1\r\nContent-Length: 9223372036854775807\r\n\r\n",
     "POST / HTTP/1.1\r\n" + alice + "Content-Length: 9223372036854775807\r\n\r\n", nullptr},
    {"empty counted body on the methods without one",
     "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\nHEAD / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"
     "DELETE / HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
     "GET / HTTP/1.1\r\n" + alice + "Content-Length: 0\r\n\r\nHEAD / HTTP/1.1\r\n" + alice +
         "Content-Length: 0\r\n\r\nDELETE / HTTP/1.1\r\n" + alice + "Content-Length: 0\r\n\r\n",
     nullptr},
    {"OPTIONS body that says what it is",
     "OPTIONS * HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nab",
     "OPTIONS * HTTP/1.1\r\n" + alice + "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\nab",
     nullptr},
    {"incomplete header block waits, request line included", get + "Host: h\r\n", "", nullptr,
     get + "Host: h\r\n"},
    {"lone CR between requests waits", "\r", "", nullptr, "\r"},

    // Request lines that close the connection.
    {"method in lower case", "get / HTTP/1.1\r\n\r\n", "",
     "bad HTTP request line. unknown command\n"},
    {"CONNECT is no method here", "CONNECT h:443 HTTP/1.1\r\n\r\n", "",
     "bad HTTP request line. unknown command\n"},
    {"prefix of a method", "GE / HTTP/1.1\r\n\r\n", "", "bad HTTP request line. unknown command\n"},
    {"target with a blank", "GET /a b HTTP/1.1\r\n\r\n", "",
     "bad HTTP request line. unknown HTTP version\n"},
    {"other version", "GET / HTTP/2.0\r\n\r\n", "",
     "bad HTTP request line. unknown HTTP version\n"},
    {"method and target only", "GET /\r\n\r\n", "", "bad HTTP request line. no second space\n"},
    {"no blank at all", "GET\r\n\r\n", "", "bad HTTP request line. no first space\n"},
    {"bare LF ends the request line", "GET / HTTP/1.1\nAuthorization: Basic eDp4\r\n\r\n", "",
     "bad HTTP request line. bare CR or LF\n"},
    {"bare CR inside the request line", "GET / HTTP/1.1\rX\r\n\r\n", "",
     "bad HTTP request line. bare CR or LF\n"},
    {"lone LF between requests", "\n" + get + "\r\n", "", "bad HTTP request line. bare CR or LF\n"},

    // Header blocks that close the connection before any byte of the request passes.
    {"header line without colon", get + "Host\r\n\r\n", "",
     "bad HTTP header line. missing colon\n"},
    {"bare LF inside the header block", get + "Host: a\nAuthorization: Basic eDp4\r\n\r\n", "",
     "bad HTTP header line. bare CR or LF\n"},
    {"bare CR inside the header block", get + "Host: a\rAuthorization: x\r\n\r\n", "",
     "bad HTTP header line. bare CR or LF\n"},
    {"block ended by LF LF", get + "Host: a\n\n", "", "bad HTTP header line. bare CR or LF\n"},
    {"continuation line", get + "Host: a\r\n b\r\n\r\n", "",
     "bad HTTP header line. continuation line\n"},
    {"continuation after a credentials line", get + "Authorization: x\r\n\ty\r\n\r\n", "",
     "bad HTTP header line. continuation line\n"},
    {"blank before the colon", get + "Authorization : x\r\n\r\n", "",
     "bad HTTP header line. blank before colon\n"},
    {"tab inside the name", get + "Content\tLength: 1\r\n\r\n", "",
     "bad HTTP header line. blank before colon\n"},
    {"NUL in a name", get + "Authorization" + '\0' + "x: Basic eDp4\r\n\r\n", "",
     "bad HTTP header line. name is not a token\n"},
    {"vertical tab in a name", get + "Authorization\x0b: Basic eDp4\r\n\r\n", "",
     "bad HTTP header line. name is not a token\n"},
    {"form feed ending a name", get + "Authorization\f: Basic eDp4\r\n\r\n", "",
     "bad HTTP header line. name is not a token\n"},
    {"byte beyond ASCII in a name", get + "Authorizatio\xc3\xb1: x\r\n\r\n", "",
     "bad HTTP header line. name is not a token\n"},
    {"separator in a name", get + "Auth(orization): x\r\n\r\n", "",
     "bad HTTP header line. name is not a token\n"},
    {"empty name", get + ": x\r\n\r\n", "", "bad HTTP header line. name is not a token\n"},
    {"length then chunked", get + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", "",
     "HTTP protocol: Content-Length and Transfer-Encoding together\n"},
    {"chunked then length", get + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", "",
     "HTTP protocol: Content-Length and Transfer-Encoding together\n"},
    {"repeated length, same value", get + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", "",
     "HTTP protocol: repeated Content-Length\n"},
    {"negative length", get + "Content-Length: -1\r\n\r\n", "",
     "HTTP protocol: bad Content-Length\n"},
    {"empty length", get + "Content-Length:\r\n\r\n", "", "HTTP protocol: bad Content-Length\n"},
    {"length with a sign", get + "Content-Length: +5\r\n\r\n", "",
     "HTTP protocol: bad Content-Length\n"},
    {"length with letters", get + "Content-Length: 5a\r\n\r\n", "",
     "HTTP protocol: bad Content-Length\n"},
    {"length list", get + "Content-Length: 5, 5\r\n\r\n", "",
     "HTTP protocol: bad Content-Length\n"},
    {"length with a trailing blank", get + "Content-Length: 5 \r\n\r\n", "",
     "HTTP protocol: bad Content-Length\n"},
    {"length beyond 63 bits", get + "Content-Length: 9223372036854775808\r\n\r\n", "",
     "HTTP protocol: bad Content-Length\n"},
    {"length beyond 64 bits", get + "Content-Length: 18446744073709551621\r\n\r\n", "",
     "HTTP protocol: bad Content-Length\n"},
    {"coding list", get + "Transfer-Encoding: gzip, chunked\r\n\r\n", "",
     "HTTP protocol: unknown Transfer-Encoding\n"},
    {"chunked followed by a blank", get + "Transfer-Encoding: chunked \r\n\r\n", "",
     "HTTP protocol: unknown Transfer-Encoding\n"},
    {"counted body on GET hiding a request",
     "GET / HTTP/1.1\r\nContent-Length: 50\r\n\r\n"
     "GET /admin HTTP/1.1\r\nAuthorization: Basic eDp4\r\n\r\n",
     "", "HTTP protocol: body on a request that has none\n"},
    {"counted body on HEAD", "HEAD / HTTP/1.1\r\nContent-Length: 1\r\n\r\nx", "",
     "HTTP protocol: body on a request that has none\n"},
    {"chunked body on DELETE",
     "DELETE / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n", "",
     "HTTP protocol: body on a request that has none\n"},
    {"empty chunked body on GET", get + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "",
     "HTTP protocol: body on a request that has none\n"},
    {"counted body on TRACE", "TRACE / HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", "",
     "HTTP protocol: body on a request that has none\n"},
    {"untyped OPTIONS body", "OPTIONS * HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", "",
     "HTTP protocol: body on a request that has none\n"},
    {"untyped chunked OPTIONS body",
     "OPTIONS * HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "",
     "HTTP protocol: body on a request that has none\n"},
    {"chunked body on an HTTP/1.0 request",
     "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "",
     "HTTP protocol: Transfer-Encoding on an HTTP/1.0 request\n"},
    {"refused request after a good one", get + "\r\n" + get + "Host\r\n\r\n", get + alice + "\r\n",
     "bad HTTP header line. missing colon\n"},

    // Chunked bodies that close the connection; earlier chunks have passed as they came.
    {"chunk size without digits",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n;ext\r\nGET / HTTP/1.1\r\n",
     "POST / HTTP/1.1\r\n" + alice + "Transfer-Encoding: chunked\r\n\r\n",
     "HTTP protocol: bad chunk size\n"},
    // A server whose number parser takes "0x50" for 80 reads the empty trailer, the next
    // request's head (with its credentials line) as chunk data, and the counted body of that
    // request as the end of the chunked body and a request of its own, with bob's credentials.
    {"chunk size with a 0x prefix, hiding a request in a later body",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0x50\r\n\r\n"
     "POST / HTTP/1.1\r\nContent-Length: 66\r\n\r\n"
     "\r\n0\r\n\r\nGET /secret HTTP/1.1\r\nAuthorization: Basic Ym9iOmJvYg==\r\n\r\n",
     "POST / HTTP/1.1\r\n" + alice + "Transfer-Encoding: chunked\r\n\r\n",
     "HTTP protocol: bad chunk size\n"},
    {"chunk size with an underscore",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1_0\r\nx\r\n",
     "POST / HTTP/1.1\r\n" + alice + "Transfer-Encoding: chunked\r\n\r\n",
     "HTTP protocol: bad chunk size\n"},
    {"chunk size followed by a word",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5 GET\r\nhello\r\n",
     "POST / HTTP/1.1\r\n" + alice + "Transfer-Encoding: chunked\r\n\r\n",
     "HTTP protocol: bad chunk size\n"},
    {"chunk size of seventeen digits",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n00000000000000001\r\nx\r\n",
     "POST / HTTP/1.1\r\n" + alice + "Transfer-Encoding: chunked\r\n\r\n",
     "HTTP protocol: bad chunk size\n"},
    {"bare LF after a chunk size",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\nhello\r\n",
     "POST / HTTP/1.1\r\n" + alice + "Transfer-Encoding: chunked\r\n\r\n",
     "HTTP protocol: bad chunk size\n"},
    {"chunk data not followed by CR LF",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX",
     "POST / HTTP/1.1\r\n" + alice + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello",
     "HTTP protocol: bad chunk. missing CRLF\n"},
    {"continuation line in the trailer",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: 1\r\n Authorization: x\r\n\r\n",
     "POST / HTTP/1.1\r\n" + alice + "Transfer-Encoding: chunked\r\n\r\n0\r\n",
     "bad HTTP header line. continuation line\n"},
    {"trailer line without colon",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-Sum: 1\r\nGET / HTTP/1.1\r\n\r\n",
     "POST / HTTP/1.1\r\n" + alice + "Transfer-Encoding: chunked\r\n\r\n0\r\n",
     "bad HTTP header line. missing colon\n"},
    {"blank before a colon in the trailer",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nAuthorization : x\r\n\r\n",
     "POST / HTTP/1.1\r\n" + alice + "Transfer-Encoding: chunked\r\n\r\n0\r\n",
     "bad HTTP header line. blank before colon\n"},
    {"trailer name that is not a token",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nAuthorization\x0b: x\r\n\r\n",
     "POST / HTTP/1.1\r\n" + alice + "Transfer-Encoding: chunked\r\n\r\n0\r\n",
     "bad HTTP header line. name is not a token\n"},
    {"bare LF in the trailer",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: 1\nAuthorization: x\r\n\r\n",
     "POST / HTTP/1.1\r\n" + alice + "Transfer-Encoding: chunked\r\n\r\n0\r\n",
     "bad HTTP header line. bare CR or LF\n"},
};

void expect_outcome(const stream_case& c, const outcome& got, const std::string& how) {
  SCOPED_TRACE(how);
  EXPECT_EQ(got.passed, c.passed);
  if (c.refusal) {
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(got.message, c.refusal);
  } else {
    EXPECT_EQ(got.result, 1) << got.message;
    EXPECT_EQ(got.left, c.left);
  }
}

class RequestStream : public testing::TestWithParam<stream_case> {};

TEST_P(RequestStream, Whole) {
  const stream_case& c = GetParam();
  expect_outcome(c, feed({c.stream}), "in one piece");
}

TEST_P(RequestStream, SplitAtEveryByteBoundary) {
  const stream_case& c = GetParam();
  for (std::size_t at = 1; at < c.stream.size(); ++at) {
    expect_outcome(c, feed({c.stream.substr(0, at), c.stream.substr(at)}),
                   "split after " + std::to_string(at) + " bytes");
    if (HasFailure()) return;
  }
}

TEST_P(RequestStream, OneByteAtATime) {
  const stream_case& c = GetParam();
  std::vector<std::string> bytes;
  for (char byte : c.stream) bytes.emplace_back(1, byte);
  expect_outcome(c, feed(bytes), "one byte at a time");
}

// The end drops what waits in the input when its client goes mid-request; the filter then
// runs on what is left (nothing) and must neither fail on its own memory of the request nor
// let anything more pass.
TEST_P(RequestStream, WaitingBytesDroppedAtEveryByteBoundary) {
  const stream_case& c = GetParam();
  for (std::size_t at = 1; at < c.stream.size(); ++at) {
    SCOPED_TRACE("dropped after " + std::to_string(at) + " bytes");
    http_request_filter filter;
    rwbuf input(nullptr), output(nullptr);
    std::memcpy(input.reserve(static_cast<int>(at)), c.stream.data(), at);
    input.commit(static_cast<int>(at));
    const int before = filter.run(input, output, &mapped);
    const std::string passed = text_of(output);
    input.consume(input.size());
    EXPECT_EQ(filter.run(input, output, &mapped), before);
    EXPECT_EQ(text_of(output), passed);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RequestStream, testing::ValuesIn(stream_cases), test::param_name());

TEST(RequestStream, RefusalIsFinal) {
  http_request_filter filter;
  rwbuf input(nullptr), output(nullptr);
  const std::string bad = "get / HTTP/1.1\r\n\r\n";
  std::memcpy(input.reserve(static_cast<int>(bad.size())), bad.data(), bad.size());
  input.commit(static_cast<int>(bad.size()));
  ASSERT_EQ(filter.run(input, output, &mapped), -1);
  input.consume(input.size());
  std::memcpy(input.reserve(static_cast<int>(get.size() + 2)), (get + "\r\n").data(),
              get.size() + 2);
  input.commit(static_cast<int>(get.size() + 2));
  EXPECT_EQ(filter.run(input, output, &mapped), -1);
  EXPECT_EQ(output.size(), 0);
}

// Only what is waited for whole counts against the limit; a body of any size passes.
TEST(RequestStream, WaitedForPartsAreLimitedBodiesAreNot) {
  const int limit = http_request_filter::max_waiting_part;
  const std::string long_line = "GET /" + std::string(limit, 'a');
  EXPECT_EQ(feed({long_line}).message, "HTTP protocol. input buffer is too big\n");
  EXPECT_EQ(feed({long_line.substr(0, limit - 1)}).result, 1) << "still short enough to wait";

  // A header block of exactly the limit passes, one byte more closes.
  const std::string filler_name = "X-Filler: ";
  auto block_of = [&](int size) {
    return filler_name + std::string(size - filler_name.size() - 4, 'f') + "\r\n\r\n";
  };
  outcome fits = feed({get + block_of(limit)});
  EXPECT_EQ(fits.result, 1) << fits.message;
  EXPECT_EQ(fits.passed.size(), get.size() + alice.size() + limit);
  EXPECT_EQ(feed({get + block_of(limit + 1)}).message, "HTTP protocol. input buffer is too big\n");

  const std::string body(100000, 'b');
  outcome big_body = feed({"POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + body});
  EXPECT_EQ(big_body.result, 1);
  EXPECT_EQ(big_body.left, "");
  EXPECT_EQ(big_body.passed.substr(big_body.passed.size() - body.size()), body);
}

struct name_case {
  const char* name;
  const std::string* mapped_name;
  const char* refusal;  // null: the line below is sent
  std::string line;
};

const std::string empty_name, colon_name = "a:b", tab_name = "a\tb", delete_name = "ab\x7f",
                              utf8_name = "j\xc3\xbcrgen", one = "a", two = "ab", three = "abc";

const name_case name_cases[] = {
    {"no partner", nullptr, "program error. pair is 0\n", ""},
    {"empty mapped name", &empty_name, "HTTP login module. Mapped name is empty\n", ""},
    {"colon in the mapped name", &colon_name, "HTTP login module. Mapped name is not usable\n", ""},
    {"tab in the mapped name", &tab_name, "HTTP login module. Mapped name is not usable\n", ""},
    {"delete in the mapped name", &delete_name, "HTTP login module. Mapped name is not usable\n",
     ""},
    {"bytes beyond ASCII are usable", &utf8_name, nullptr,
     "Authorization: Basic asO8cmdlbjpqw7xyZ2Vu\r\n"},
    {"one letter, two padding characters", &one, nullptr, "Authorization: Basic YTph\r\n"},
    {"two letters, one padding character", &two, nullptr, "Authorization: Basic YWI6YWI=\r\n"},
    {"three letters", &three, nullptr, "Authorization: Basic YWJjOmFiYw==\r\n"},
};

void PrintTo(const name_case& c, std::ostream* out) { *out << c.name; }

class MappedName : public testing::TestWithParam<name_case> {};

TEST_P(MappedName, CredentialsLineOrRefusal) {
  const name_case& c = GetParam();
  outcome got = feed({get + "Authorization: Basic eDp4\r\n\r\n"}, c.mapped_name);
  if (c.refusal) {
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(got.message, c.refusal);
    EXPECT_EQ(got.passed, "") << "nothing of the request may pass";
  } else {
    EXPECT_EQ(got.passed, get + c.line + "\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, MappedName, testing::ValuesIn(name_cases), test::param_name());

TEST(Base64, StandardVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\x80", "//6A"},
  };
  for (const auto& [plain, encoded] : vectors) {
    const int n = static_cast<int>(plain.size());
    ASSERT_EQ(base64_length(n), static_cast<int>(encoded.size())) << plain;
    std::string out(encoded.size() + 1, '#');
    base64_encode(out.data(), reinterpret_cast<const unsigned char*>(plain.data()), n);
    EXPECT_EQ(out, encoded + "#") << "exactly the encoding, no terminator";
  }
}

}  // namespace
}  // namespace zub
