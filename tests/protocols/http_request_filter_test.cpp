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
  std::uint64_t examined = 0;  // input bytes the filter looked at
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
  got.examined = filter.examined_bytes();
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
     get + "Authorization-X: 1\r\nAuth: 2\r\nX-Proxy-Authorization: 3\r\n\r\n",
     get + alice + "Authorization-X: 1\r\nAuth: 2\r\nX-Proxy-Authorization: 3\r\n\r\n", nullptr},
    {"proxy credentials removed in any letter case",
     get + "Proxy-Authorization: Basic eDp4\r\nHost: h\r\nproxy-AUTHORIZATION: b\r\n\r\n",
     get + alice + "Host: h\r\n\r\n", nullptr},
    {"underscores in other names pass", get + "X_Custom: 1\r\nContent_Type: a/b\r\n\r\n",
     get + alice + "X_Custom: 1\r\nContent_Type: a/b\r\n\r\n", nullptr},
    {"values of visible bytes, blanks, tabs and bytes beyond ASCII pass",
     get + "X-V: a\tb  c~\x80\xff\r\nX-Empty:\r\n\r\n",
     get + alice + "X-V: a\tb  c~\x80\xff\r\nX-Empty:\r\n\r\n", nullptr},
    {"target with bytes beyond ASCII and escapes", "GET /j\xc3\xbc%20?q=a&b=%00 HTTP/1.1\r\n\r\n",
     "GET /j\xc3\xbc%20?q=a&b=%00 HTTP/1.1\r\n" + alice + "\r\n", nullptr},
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
    {"largest chunk size, its data waits for bytes",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n7fffffff\r\nabc",
     "POST / HTTP/1.1\r\n" + alice + "Transfer-Encoding: chunked\r\n\r\n7fffffff\r\nabc", nullptr},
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
    {"names made of every token character pass", get + "!#$%&'*+-.^_`|~09azAZ: v\r\n\r\n",
     get + alice + "!#$%&'*+-.^_`|~09azAZ: v\r\n\r\n", nullptr},
    {"body of 2^31 - 1 bytes keeps the connection",
     "POST / HTTP/1.1\r\nContent-Length: 2147483647\r\n\r\nab",
     "POST / HTTP/1.1\r\n" + alice + "Content-Length: 2147483647\r\n\r\nab", nullptr},
    {"empty counted body on the methods without one",
     "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\nHEAD / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"
     "DELETE / HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
     "GET / HTTP/1.1\r\n" + alice + "Content-Length: 0\r\n\r\nHEAD / HTTP/1.1\r\n" + alice +
         "Content-Length: 0\r\n\r\nDELETE / HTTP/1.1\r\n" + alice + "Content-Length: 0\r\n\r\n",
     nullptr},

    // Requests whose body a server may ignore or read only in part: carried with
    // "Connection: close" in place of the client's Connection lines, and nothing after the
    // body reaches the server, so the body can never be read as a request.
    {"counted body on GET, a request hidden behind it dropped",
     "GET / HTTP/1.1\r\nContent-Length: 13\r\n\r\n{\"query\": 1}\n"
     "GET /admin HTTP/1.1\r\nAuthorization: Basic eDp4\r\n\r\n",
     "GET / HTTP/1.1\r\n" + alice +
         "Connection: close\r\nContent-Length: 13\r\n\r\n{\"query\": 1}\n",
     nullptr},
    {"request hidden in the body of a GET passes as its body only",
     "GET / HTTP/1.1\r\nContent-Length: 50\r\n\r\n"
     "GET /admin HTTP/1.1\r\nAuthorization: Basic eDp4\r\n\r\n" +
         get + "\r\n",
     "GET / HTTP/1.1\r\n" + alice +
         "Connection: close\r\nContent-Length: 50\r\n\r\n"
         "GET /admin HTTP/1.1\r\nAuthorization: Basic eDp4\r\n\r\n",
     nullptr},
    {"client Connection lines give way to close",
     "GET / HTTP/1.1\r\nConnection: keep-alive\r\nHost: h\r\nconnection: Upgrade\r\n"
     "Content-Length: 1\r\n\r\nx",
     "GET / HTTP/1.1\r\n" + alice + "Connection: close\r\nHost: h\r\nContent-Length: 1\r\n\r\nx",
     nullptr},
    {"counted body on HEAD", "HEAD / HTTP/1.1\r\nContent-Length: 1\r\n\r\nx" + get + "\r\n",
     "HEAD / HTTP/1.1\r\n" + alice + "Connection: close\r\nContent-Length: 1\r\n\r\nx", nullptr},
    {"chunked body on DELETE, its trailer judged, then nothing",
     "DELETE / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n"
     "Authorization: t\r\n\r\n" +
         get + "\r\n",
     "DELETE / HTTP/1.1\r\n" + alice +
         "Connection: close\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n",
     nullptr},
    {"empty chunked body on GET", get + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + get,
     get + alice + "Connection: close\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", nullptr},
    {"OPTIONS body",
     "OPTIONS * HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nab",
     "OPTIONS * HTTP/1.1\r\n" + alice +
         "Connection: close\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nab",
     nullptr},
    {"body of 2^31 bytes on POST",
     "POST / HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 2147483648\r\n\r\nab",
     "POST / HTTP/1.1\r\n" + alice + "Connection: close\r\nContent-Length: 2147483648\r\n\r\nab",
     nullptr},
    {"largest content length", "PUT / HTTP/1.1\r\nContent-Length: 9223372036854775807\r\n\r\n",
     "PUT / HTTP/1.1\r\n" + alice +
         "Connection: close\r\nContent-Length: 9223372036854775807\r\n\r\n",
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
    {"counted body on TRACE", "TRACE / HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", "",
     "HTTP protocol: body on a request that has none\n"},
    {"empty chunked body on TRACE",
     "TRACE / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "",
     "HTTP protocol: body on a request that has none\n"},
    {"repeated Transfer-Encoding",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", "",
     "HTTP protocol: repeated Transfer-Encoding\n"},
    {"Content_Length", "POST / HTTP/1.1\r\nContent_Length: 44\r\n\r\n", "",
     "bad HTTP header line. framing or credential name spelt with '_'\n"},
    {"transfer_encoding", "POST / HTTP/1.1\r\ntransfer_encoding: chunked\r\n\r\n", "",
     "bad HTTP header line. framing or credential name spelt with '_'\n"},
    {"TRANSFER_Encoding", "POST / HTTP/1.1\r\nTRANSFER_Encoding: chunked\r\n\r\n", "",
     "bad HTTP header line. framing or credential name spelt with '_'\n"},
    {"Proxy_Authorization", get + "Proxy_Authorization: Basic eDp4\r\n\r\n", "",
     "bad HTTP header line. framing or credential name spelt with '_'\n"},
    {"NUL in a value hiding a credentials line",
     get + "X: a" + std::string(1, '\0') + "Authorization: Basic eDp4\r\n\r\n", "",
     "bad HTTP header line. control character in value\n"},
    {"vertical tab in a value",
     get + "X: a\x0b"
           "Authorization: Basic eDp4\r\n\r\n",
     "", "bad HTTP header line. control character in value\n"},
    {"form feed in a value", get + "X: a\fb\r\n\r\n", "",
     "bad HTTP header line. control character in value\n"},
    {"escape in a value", get + "X: a\x1b[0m\r\n\r\n", "",
     "bad HTTP header line. control character in value\n"},
    {"delete in a value", get + "X: a\x7f\r\n\r\n", "",
     "bad HTTP header line. control character in value\n"},
    {"NUL in the target", "GET /a" + std::string(1, '\0') + "b HTTP/1.1\r\n\r\n", "",
     "bad HTTP request line. control character in target\n"},
    {"tab in the target", "GET /a\tHTTP/1.0 HTTP/1.1\r\n\r\n", "",
     "bad HTTP request line. control character in target\n"},
    {"delete in the target", "GET /\x7f HTTP/1.1\r\n\r\n", "",
     "bad HTTP request line. control character in target\n"},
    {"empty target", "GET  HTTP/1.1\r\n\r\n", "", "bad HTTP request line. empty target\n"},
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
    {"chunk size of 2^31 bytes",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n80000000\r\nx\r\n",
     "POST / HTTP/1.1\r\n" + alice + "Transfer-Encoding: chunked\r\n\r\n",
     "HTTP protocol: bad chunk size\n"},
    // A server that reads the size into 32 bits sees 5 and reads the request behind the five
    // bytes, with the client's own credentials.
    {"chunk size that a 32-bit server reads as 5",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n100000005\r\nhello\r\n0\r\n\r\n"
     "GET / HTTP/1.1\r\nAuthorization: Basic Ym9iOmJvYg==\r\n\r\n",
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
    {"control character in a trailer value",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: a\x0b"
     "b\r\n\r\n",
     "POST / HTTP/1.1\r\n" + alice + "Transfer-Encoding: chunked\r\n\r\n0\r\n",
     "bad HTTP header line. control character in value\n"},
    {"trailer loses its proxy credentials",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nProxy-Authorization: t\r\nX: "
     "1\r\n\r\n",
     "POST / HTTP/1.1\r\n" + alice + "Transfer-Encoding: chunked\r\n\r\n0\r\nX: 1\r\n\r\n",
     nullptr},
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

// The filter goes on from where it stopped: a large request that arrives a byte per read costs
// it no more looks at its bytes than the same request in one read, a few per byte, where
// examining everything that waits again on every read would cost the square of its size.
TEST(RequestStream, WorkGrowsWithTheBytesNotWithTheReads) {
  std::string head = "POST /upload HTTP/1.1\r\nTransfer-Encoding: chunked\r\n";
  while (head.size() < 20000) head += "X-Filler-" + std::to_string(head.size()) + ": value\r\n";
  std::string body;
  while (body.size() < 20000) body += "10;ext=1\r\n" + std::string(16, 'b') + "\r\n";
  std::string trailer = "0\r\n";
  while (trailer.size() < 20000) trailer += "X-Sum-" + std::to_string(trailer.size()) + ": 1\r\n";
  const std::string stream = head + "\r\n" + body + trailer + "\r\n" + get + "\r\n";

  const outcome whole = feed({stream});
  ASSERT_EQ(whole.result, 1) << whole.message;
  ASSERT_EQ(whole.left, "");
  std::vector<std::string> bytes;
  for (char byte : stream) bytes.emplace_back(1, byte);
  const outcome by_byte = feed(bytes);
  ASSERT_EQ(by_byte.passed, whole.passed);

  EXPECT_LE(whole.examined, 4 * stream.size());
  EXPECT_LE(by_byte.examined, 2 * whole.examined);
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
