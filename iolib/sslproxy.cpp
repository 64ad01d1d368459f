/*
 * Connects a socket to its target, either directly or through an HTTP proxy with a CONNECT
 * request. For the proxy route, connect queues the request in proxy_buffer, and run_stages moves
 * the member pointer stage from send_command to read_response. It is called from connect when the
 * socket is connected at once, and otherwise from handle_events as the socket becomes ready. Until
 * tunnel_ready is set, select_mask asks for the event the current stage needs; after that the
 * socket behaves as a plain iocsocket.
 */
#include "iolib/sslproxy.h"

#include "iolib/proxysettings.h"

#include <cstring>
#include <string>
#include <string_view>

namespace zub {

namespace {

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

sslproxy::sslproxy(const ehstub* creator, int descriptor)
    : ehstub(creator), iocsocket(creator, descriptor), proxy_buffer(this) {}

sslproxy::sslproxy(const ehstub* creator, int family, int type, int protocol)
    : ehstub(creator), iocsocket(creator, family, type, protocol), proxy_buffer(this) {}

sslproxy::~sslproxy() = default;

// The buffer is an ehstub of its own, so it has to be given the new handler separately.
void sslproxy::set_handler(const ehstub& source) {
  ehstub::set_handler(source);
  proxy_buffer.ehstub::set_handler(source);
}

// An unfinished proxy exchange counts as busy even when the socket itself is connected, because it
// does not lead to the target yet.
int sslproxy::busy() {
  if (iocsocket::busy()) return 1;
  return tunnel_ready ? 0 : 1;
}

// An entry of the direct list names one whole dotted address; it is not a prefix, so that
// 10.0.0.1 does not also cover 10.0.0.10.
bool sslproxy::direct_to(const std::string& target_address) const {
  std::string_view list = sslproxy_direct();
  while (true) {
    const std::size_t cut = list.find(';');
    const std::string_view entry = trim_blanks(list.substr(0, cut));
    if (!entry.empty() && entry == target_address) return true;
    if (cut == std::string_view::npos) return false;
    list.remove_prefix(cut + 1);
  }
}

int sslproxy::connect(const iocaddr& target) {
  if (!sslproxy_in_use()) {
    // Set before connecting, so that busy, select_mask and handle_events leave everything to
    // iocsocket from the start.
    tunnel_ready = 1;
    return iocsocket::connect(target);
  }
  const std::string target_text = target.text();
  if (direct_to(target_text.substr(0, target_text.find(':')))) {
    tunnel_ready = 1;
    return iocsocket::connect(target);
  }

  const std::string request = "CONNECT " + target_text + " HTTP/1.0\r\n\r\n";
  const int request_length = static_cast<int>(request.size());
  // The request is stored before the socket connects, so send_command finds it ready whenever the
  // first stage runs.
  char* room = proxy_buffer.reserve(request_length);
  if (!room) {
    ehreport(this, "out of memory\n");
    return -1;
  }
  std::memcpy(room, request.data(), request.size());
  proxy_buffer.commit(request_length);

  iocinetaddr proxy(this, sslproxy_host(), sslproxy_port());
  const int rc = iocsocket::connect(proxy);
  // While connecting() still holds, the stages wait for handle_events; a socket that is connected
  // already may get no such call first, so they start here.
  if (rc == 0 && !connecting()) return run_stages();
  return rc;
}

// Repeats as long as a step changes stage, so a request sent in one go is followed by a read in
// the same call. A step that leaves stage as it was needs another event. Returns 0 both when
// waiting and when the tunnel stands, and -1 after closing the socket.
int sslproxy::run_stages() {
  bool failed = false;
  auto too_big = [this] {
    if (proxy_buffer.size() <= max_response) return false;
    ehreport(this, "response buffer is too big. aborting\n");
    return true;
  };
  for (;;) {
    const stage_step before = stage;
    failed = too_big() || (this->*stage)() == 0;
    if (tunnel_ready) break;
    // Checked after the step as well: a proxy that sent too much and then waits would
    // otherwise never give the socket another event to fail on.
    if (!failed) failed = too_big();
    if (failed || stage == before) break;
  }
  if (failed) {
    close();
    return -1;
  }
  return 0;
}

int sslproxy::send_command() {
  if (iocsocket::write_from(proxy_buffer) == -1) {
    ehreport(this, "unable to send proxy connect command\n");
    return 0;
  }
  // A partial write leaves the rest in the buffer and the stage unchanged. Moving on only when it
  // is empty also means the reply, read into the same buffer, starts at its first byte.
  if (proxy_buffer.size() > 0) return 1;
  stage = &sslproxy::read_response;
  return 1;
}

// The reply collects in proxy_buffer without being consumed, so each call judges it again from the
// start. Returning 1 without setting tunnel_ready means more bytes are needed.
int sslproxy::read_response() {
  if (iocsocket::read_into(proxy_buffer, 2048) == -1) {
    ehreport(this, "unable to read proxy response\n");
    return 0;
  }
  int length = 0;
  const char* data = proxy_buffer.data(length);
  if (!data || length <= 0) return 1;

  std::string status_line;
  switch (judge_proxy_reply(std::string_view(data, static_cast<std::size_t>(length)),
                            status_line)) {
    case proxy_reply::incomplete:
      return 1;
    case proxy_reply::tunnel_ready:
      tunnel_ready = 1;
      return 1;
    case proxy_reply::not_http:
      ehreport(this, "bad PROXY response line. not an HTTP status line: \"%s\"\n",
               status_line.c_str());
      return 0;
    case proxy_reply::no_first_space:
      ehreport(this, "bad PROXY response line. no first space\n");
      return 0;
    case proxy_reply::no_second_space:
      ehreport(this, "bad PROXY response line. no second space\n");
      return 0;
    case proxy_reply::refused:
      ehreport(this, "unable to connect. proxy gave error: \"%s\"\n", status_line.c_str());
      return 0;
  }
  return 0;
}

// Gives no verdict until a blank line ends the header, and leaves status_line untouched until
// then. Either CR LF or bare LF line ends will do.
proxy_reply judge_proxy_reply(std::string_view received, std::string& status_line) {
  const auto size = static_cast<int>(received.size());
  if (!find_crlfcrlf(received.data(), size) && !find_lflf(received.data(), size))
    return proxy_reply::incomplete;
  std::string_view line = received.substr(0, received.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  status_line.assign(line);

  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  // A tab may stand in a reason phrase; no other control byte in a status line.
  for (char c : line)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
      return proxy_reply::not_http;
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return proxy_reply::no_first_space;
  const std::string_view version = line.substr(0, first);
  // The version must be exactly eight characters with single digits, such as HTTP/1.0; the length
  // test comes first and keeps the indexing in range.
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !is_digit(version[5]) ||
      version[6] != '.' || !is_digit(version[7]))
    return proxy_reply::not_http;
  const std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return proxy_reply::no_second_space;
  // In "HTTP/1.0 200 OK" the spaces are at 8 and 12, which leaves "200". Any other code, 204
  // included, counts as refused.
  return line.substr(first + 1, second - first - 1) == "200" ? proxy_reply::tunnel_ready
                                                              : proxy_reply::refused;
}

// The result stays 1 even in the call that completes the tunnel, so nonzero here means the events
// were used for the proxy exchange. The selector removes the handle on -1.
int sslproxy::handle_events(int readable, int writable, int exception) {
  const int base = iocsocket::handle_events(readable, writable, exception);
  if (base != 0 || tunnel_ready) return base;
  int result = 1;
  if ((readable || writable) && run_stages() == -1) result = -1;
  if (exception) result = -1;
  return result;
}

int sslproxy::select_mask(int& read, int& write, int& except) {
  const int base = iocsocket::select_mask(read, write, except);
  if (base != 0 || tunnel_ready) return base;
  // Write is requested only while the request is going out. A connected socket is writable most of
  // the time, so asking for it while waiting for the reply would keep waking the loop.
  if (stage == &sslproxy::send_command)
    write = 1;
  else
    read = 1;
  except = 1;
  return 1;
}

}  // namespace zub
