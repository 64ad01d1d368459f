// The examination of an HTTP client's request stream on its way to the real server. Every
// request must reach the server as the user the partner list maps the client agent to: each
// header block loses the client's own "Authorization:" lines and gets, as its first header
// line, "Authorization: Basic " and the base64 of "name:name". Requests are parsed as HTTP/1.0
// and HTTP/1.1 have them (request line, header block, a body counted by Content-Length or
// sent chunked, requests following one another on one connection); bodies pass as they
// arrive, everything else waits until it is complete, and a request line passes only with
// its header block.
//
// The mapping is an access control, so anything that a server could read differently from
// this parser closes the connection before a byte of that request has passed: a bare CR or
// LF in a line, a continuation line, blanks before a header's colon, a field name that is not
// a token, Content-Length together with Transfer-Encoding, a repeated or malformed
// Content-Length, a malformed chunk size, and a body on a request whose body a server may
// ignore (GET, HEAD, DELETE, TRACE, and OPTIONS without Content-Type) or a chunked body on
// an HTTP/1.0 request, for a server could take those bytes for the next request. The
// trailer of a chunked body is examined like a header block, and loses its "Authorization:"
// lines too.
//
// The filter knows no sockets: it takes bytes from an input buffer and moves what may pass to
// an output buffer, so that tables of byte streams test it directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "iolib/rwbuf.h"

namespace zub {

// Characters base64 makes of n bytes: 4 for every started group of 3.
int base64_length(int n);
// Writes exactly base64_length(n) characters of the standard alphabet, padded with '=', no
// line breaks and no terminator.
void base64_encode(char* destination, const unsigned char* source, int n);

// The credentials line for a mapped name, CR LF included.
std::string basic_credentials_line(const std::string& mapped_name);

class http_request_filter {
 public:
  // The longest request line, header block, chunk-size line or trailer that is waited for;
  // body bytes do not count, they pass as they come.
  static constexpr int max_waiting_part = 20480;

  http_request_filter() = default;

  // Moves every complete part at the front of `input` to `output`, rewriting header blocks
  // for `mapped_name` (null: the connection has no SSL partner). 1: go on (what is left waits
  // for more bytes); -1: close the connection, for the reason message() gives. No input
  // makes it throw; what waits in `input` may be dropped by its owner between two runs.
  int run(rwbuf& input, rwbuf& output, const std::string* mapped_name);

  // The message of the last -1, ending in "\n".
  const char* message() const { return message_; }

 private:
  using state = int (http_request_filter::*)();

  int st_idle();
  int st_request_line();
  int st_headers();
  int st_body();
  int st_chunk_size();
  int st_chunk_data();
  int st_trailer();
  int st_error();

  // Sets st_error and keeps the message; answers -1.
  int fail(const char* message);
  // Moves the first n input bytes to the output.
  int pass(int n);
  // Appends bytes to the output; false (after failing) when there is no room.
  bool put(const char* data, int n);
  // The request line at the front of the input: 1 when it is complete and good (`line` then
  // holds it with its CR LF), 0 while it is incomplete, -1 after failing.
  int judged_request_line(std::string_view& line);
  // Checks the name the credentials are built from; -1 after failing.
  int check_mapped_name();
  // Judges a complete request line and header block and writes them, rewritten, to the
  // output.
  int rewrite_head(std::string_view request_line, std::string_view block);

  state state_ = &http_request_filter::st_idle;
  std::uint64_t remaining_ = 0;  // body or chunk bytes still to pass
  const char* message_ = "";
  rwbuf* input_ = nullptr;
  rwbuf* output_ = nullptr;
  const std::string* mapped_name_ = nullptr;
};

}  // namespace zub
