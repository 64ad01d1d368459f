/*
 * Runs two loopback listeners, each with an accept thread that starts one more thread per
 * connection, and builds and parses the packets the tests exchange with them. A first connection
 * goes through read_request, the reply maker and echo; a second one either greets and echoes or
 * answers one request. The scripted answers, the recorded requests, the open descriptors and the
 * thread list are shared under mutex_. Setters may be called while the server runs, but a
 * connection sees only what was set before it took its copy.
 */
#include "tests/protocols/redirect_peers.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace zub::test {

namespace {

constexpr int receive_bound_seconds = 30;

}  // namespace

redirect_server::redirect_server(reply_maker first_reply, request_size request)
    : reply_(std::move(first_reply)), request_(std::move(request)) {
  // Both listeners and their ports must exist before a thread starts, since serve_first hands
  // second_port_ to the reply maker.
  first_ = loopback_listener(&first_port_);
  second_ = loopback_listener(&second_port_);
  threads_.emplace_back([this] { accept_loop(first_.fd, true); });
  threads_.emplace_back([this] { accept_loop(second_.fd, false); });
}

redirect_server::~redirect_server() {
  // Set before the lock is taken, so a connection being accepted is either already in open_ and
  // shut down below, or sees the flag and is closed by accept_loop.
  stopping_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(first_.fd, SHUT_RDWR);
  ::shutdown(second_.fd, SHUT_RDWR);
  // Threads started by the accept loops are added under the lock until they stop.
  for (size_t i = 0;; ++i) {
    std::thread t;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (i >= threads_.size()) break;
      // The thread is moved out and joined without the lock, because a serving thread may still
      // need mutex_ to finish.
      t = std::move(threads_[i]);
    }
    if (t.joinable()) t.join();
  }
  // Closed only after every join, so no thread can use a descriptor number that has been reused.
  for (int fd : open_) ::close(fd);
}

void redirect_server::set_reply(reply_maker first_reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  reply_ = std::move(first_reply);
}

void redirect_server::answer_on_second(const std::string& answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  second_answer_ = answer;
}

void redirect_server::ask_again_with(const std::string& first) {
  std::lock_guard<std::mutex> lock(mutex_);
  ask_again_ = first;
}

std::string redirect_server::last_request() {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_request_;
}

std::string redirect_server::last_second_request() {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_second_request_;
}

void redirect_server::accept_loop(int listener, bool first) {
  while (!stopping_) {
    pollfd p{listener, POLLIN, 0};
    // The 200 ms limit lets the loop notice stopping_ even when nobody connects.
    if (::poll(&p, 1, 200) <= 0) continue;
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    set_receive_bound(fd, receive_bound_seconds);
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_.push_back(fd);
    // Counted before the serving thread starts, so a client that has received any bytes is already
    // in the count.
    ++(first ? first_accepted_ : second_accepted_);
    threads_.emplace_back([this, fd, first] { first ? serve_first(fd) : serve_second(fd); });
  }
}

std::string redirect_server::read_request(int fd) {
  std::string request;
  char buffer[4096];
  // Starting at 1 forces a first read; after that request_ sets the goal from what has arrived.
  // Bytes beyond the goal stay in the result, while an early close or error discards a partial
  // request.
  size_t wanted = 1;
  while (request.size() < wanted) {
    ssize_t r = ::recv(fd, buffer, sizeof buffer, 0);
    if (r <= 0) return {};
    request.append(buffer, static_cast<size_t>(r));
    wanted = request_(request);
  }
  return request;
}

void redirect_server::serve_first(int fd) {
  std::string request = read_request(fd);
  std::string ask_again;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ask_again = ask_again_;
  }
  if (!request.empty() && !ask_again.empty()) {
    if (!send_all(fd, ask_again)) return;
    request = read_request(fd);
  }
  if (request.empty()) return;
  std::vector<std::string> pieces;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored before any piece is sent, so a test holding the reply can read its request. The reply
    // maker runs under mutex_ and must not call the setters or last_request, which would deadlock.
    last_request_ = request;
    pieces = reply_(second_port_);
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    if (!send_all(fd, pieces[i])) return;
  }
  echo(fd);
}

void redirect_server::serve_second(int fd) {
  std::string answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    answer = second_answer_;
  }
  // An empty answer selects the greeting, sent without waiting for the client.
  if (answer.empty()) {
    if (send_all(fd, greeting)) echo(fd);
    return;
  }
  const std::string request = read_request(fd);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last_second_request_ = request;
  }
  send_all(fd, answer);
  ::shutdown(fd, SHUT_WR);
}

void redirect_server::echo(int fd) {
  char buffer[16384];
  for (;;) {
    ssize_t r = ::recv(fd, buffer, sizeof buffer, 0);
    if (r <= 0 || !send_all(fd, buffer, static_cast<size_t>(r))) break;
  }
  ::shutdown(fd, SHUT_WR);
}

// The explicit length keeps the embedded NUL and the three bytes after it; without it the string
// would end after 16.
std::string progress_request() { return std::string("PROGRESS-REQUEST\0\x01\x02\x03", 20); }

// Size must be at least 10, as bytes 4 to 9 are overwritten. Port 8080 (0x1f90) puts 0x1f in byte
// 8 and 0x90 in byte 9.
std::string progress_reply(bool redirect, uint16_t port, size_t size) {
  std::string reply(size, '\0');
  for (size_t i = 0; i < size; ++i) reply[i] = static_cast<char>(0x30 + i);
  const unsigned char signature[] = {0x00, 0x19, 0x00, 0x14};
  for (int i = 0; i < 4; ++i) reply[4 + i] = static_cast<char>(signature[i] + (redirect ? 0 : 1));
  reply[8] = static_cast<char>(port >> 8);
  reply[9] = static_cast<char>(port & 0xff);
  return reply;
}

std::string tns_packet(int type, const std::string& body) {
  // The big-endian length counts the 8 header bytes too: tns_connect has a 52-byte body, so its
  // packet starts 0x00 0x3c (60). Two bytes limit a packet to 65535.
  size_t n = 8 + body.size();
  std::string p = {static_cast<char>(n >> 8), static_cast<char>(n & 0xff), 0, 0,
                   static_cast<char>(type), 0, 0, 0};
  return p + body;
}

std::string tns_connect() {
  return tns_packet(1, std::string("\x01\x3e\x01\x2c", 4) +
                           "(DESCRIPTION=(CONNECT_DATA=(SERVICE_NAME=test)))");
}

size_t tns_request_size(const std::string& so_far) {
  if (so_far.size() < 2) return 2;
  // The unsigned casts stop a byte such as 0x90 from being sign-extended into a wrong length.
  return (static_cast<unsigned char>(so_far[0]) << 8) | static_cast<unsigned char>(so_far[1]);
}

std::string tns_address(const std::string& host, const std::string& port) {
  return "(ADDRESS=(PROTOCOL=tcp)(DEV=12)(HOST=" + host + ")(PORT=" + port + "))";
}

namespace {

// Returns the text between the first key and the next closing parenthesis, so "(PORT=1521)" with
// key "(PORT=" gives "1521"; a missing key or parenthesis gives an empty string.
std::string field(const std::string& text, const std::string& key) {
  size_t at = text.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  size_t end = text.find(')', at);
  return end == std::string::npos ? std::string() : text.substr(at, end - at);
}

}  // namespace

tns_named tns_named_address(const std::string& packet) {
  return {field(packet, "(HOST="), field(packet, "(PORT=")};
}

std::string read_tns_packet(int fd, double seconds) {
  std::string head = recv_exact(fd, 2, seconds);
  if (head.size() < 2) return head;
  size_t length = tns_request_size(head);
  // Guards the unsigned subtraction below, which would wrap to a huge count for a length of 0 or
  // 1.
  if (length <= 2) return head;
  return head + recv_exact(fd, length - 2, seconds);
}

}  // namespace zub::test
