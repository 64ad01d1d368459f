// The examination of an HTTP client's request stream on its way to the real server. Every
// request must reach the server as the user the partner list maps the client agent to: each
// header block loses the client's own "Authorization:" and "Proxy-Authorization:" lines and
// gets, as its first header line, "Authorization: Basic " and the base64 of "name:name".
// Requests are parsed as HTTP/1.0 and HTTP/1.1 have them (request line, header block, a body
// counted by Content-Length or sent chunked, requests following one another on one
// connection); bodies pass as they arrive, everything else waits until it is complete, and a
// request line passes only with its header block.
//
// The mapping is an access control, so anything that a server could read differently from
// this parser closes the connection before a byte of that request has passed: a bare CR or
// LF in a line, a control byte in the request target, a field line that http_fields.h
// refuses, Content-Length together with Transfer-Encoding, a repeated or malformed
// Content-Length or Transfer-Encoding, a malformed chunk size or one above 2^31 - 1 (a server
// that reads sizes into 32 bits would end the chunk elsewhere), a body on TRACE, and a
// chunked body on an HTTP/1.0 request.
//
// A server may ignore the body of a GET, HEAD, DELETE or OPTIONS request, or read a counted
// body above 2^31 - 1 bytes only in part, and then take the rest for the next request, which
// was never examined. Such a request passes with "Connection: close" in place of the client's
// own Connection lines, so the server reads no request after it (RFC 9112 section 9.6), and
// nothing the client sends after its body reaches the server: those bytes are dropped. The
// trailer of a chunked body is examined like a header block and loses its credentials too.
//
// The filter knows no sockets: it takes bytes from an input buffer and moves what may pass to
// an output buffer, so that tables of byte streams test it directly. It goes on from where
// the last run stopped: its work grows with the bytes that arrive, not with how many reads
// they arrive in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "iolib/rwbuf.h"
#include "protocols/http_fields.h"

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
  // The largest chunk size and the largest body a server may be trusted to read in full.
  static constexpr std::uint64_t max_trusted_size = 0x7fffffff;

  http_request_filter() = default;

  // Moves every complete part at the front of `input` to `output`, rewriting header blocks
  // for `mapped_name` (null: the connection has no SSL partner). 1: go on (what is left waits
  // for more bytes); -1: close the connection, for the reason message() gives. No input
  // makes it throw. When its owner drops what waits in `input` because no more will come,
  // nothing more passes.
  int run(rwbuf& input, rwbuf& output, const std::string* mapped_name);

  // The message of the last -1, ending in "\n".
  const char* message() const { return message_; }

  // How many input bytes the filter has looked at so far, every scan and every walk over a
  // line counted.
  std::uint64_t examined_bytes() const { return examined_; }

 private:
  using state = int (http_request_filter::*)();

  int st_idle();
  int st_request_line();
  int st_headers();
  int st_body();
  int st_chunk_size();
  int st_chunk_data();
  int st_trailer();
  int st_closed();
  int st_error();

  // Where the scan of the part that is waited for whole (at the front of the input) stopped.
  struct part_scan {
    std::size_t start = 0;       // where the part begins
    std::size_t line_start = 0;  // where the line being scanned begins
    std::size_t at = 0;          // the first byte not looked at yet
  };
  enum class line_end { complete, incomplete, bare, too_big };

  // Sets st_error and keeps the message; answers -1.
  int fail(const char* message);
  // Moves the first n input bytes to the output.
  int pass(int n);
  // Appends bytes to the output; false (after failing) when there is no room.
  bool put(const char* data, int n);
  std::string_view input_view();

  // Starts waiting for a part that begins `at` bytes into the input.
  void start_part(std::size_t at);
  // False (after going to st_closed) when the owner dropped the bytes the scan had seen.
  bool part_still_there(std::string_view input);
  // Scans on for the end of the line that begins at scan_.line_start; when complete, the
  // line with its CR LF is [scan_.line_start, scan_.at).
  line_end scan_line_end(std::string_view input);
  // The reason for a line end that is neither complete nor incomplete.
  const char* scan_fault(line_end end, const char* bare);
  // Judges the complete request line [0, scan_.at); -1 after failing.
  int judge_request_line(std::string_view input);
  // Judges one field line, noting the framing fields of a header block; -1 after failing.
  int judge_field(std::string_view line, bool note_framing);
  // Scans and judges the field lines of a header block or trailer on from where the scan
  // stopped: 1 once its final empty line has come (ending at scan_.at), 0 while it waits, -1
  // after failing.
  int scan_field_lines(std::string_view input, bool note_framing);
  // Checks the name the credentials are built from; -1 after failing.
  int check_mapped_name();
  // Judges the complete request line and header block at the front of the input, writes them
  // rewritten to the output, consumes them and chooses the next state.
  int pass_head(std::size_t block_end);
  // Writes the field lines of a complete header block or trailer (without its final empty
  // line) that reach the server.
  bool put_passing_lines(std::string_view block, bool drop_connection);
  // The state after a request's body: the next request, or nothing more when the request
  // closes the connection.
  state after_request() const;

  state state_ = &http_request_filter::st_idle;
  std::uint64_t remaining_ = 0;  // body or chunk bytes still to pass
  const char* message_ = "";
  rwbuf* input_ = nullptr;
  rwbuf* output_ = nullptr;
  const std::string* mapped_name_ = nullptr;
  part_scan scan_;
  std::size_t request_line_size_ = 0;  // CR LF included
  http_body_framing framing_;          // of the request whose head is being scanned
  bool closes_connection_ = false;     // the request being passed ends the connection
  std::uint64_t examined_ = 0;
};

}  // namespace zub
