// Scripted peers for the redirect tests. No Progress or Oracle server is in Debian's
// packages, so the server is a small script of the packet layouts: a first listener that reads
// the client's request, answers it with a first reply (which may carry a redirect to the second
// listener), then echoes; and a second listener, the redirect's target, that speaks first with
// a greeting and then echoes. The clients follow a redirect the way a real client does: they
// connect to the port or address the reply names.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sockets.h"

namespace zub::test {

class redirect_server {
 public:
  // Makes the first reply's pieces from the second listener's port; the pieces are sent with
  // a pause between them, so that they arrive apart.
  using reply_maker = std::function<std::vector<std::string>(uint16_t second_port)>;
  // How many bytes of the client's request the first listener reads before it replies.
  using request_size = std::function<size_t(const std::string& so_far)>;

  redirect_server(reply_maker first_reply, request_size request);
  ~redirect_server();
  redirect_server(const redirect_server&) = delete;
  redirect_server& operator=(const redirect_server&) = delete;

  uint16_t first_port() const { return first_port_; }
  uint16_t second_port() const { return second_port_; }
  int first_accepted() const { return first_accepted_.load(); }
  int second_accepted() const { return second_accepted_.load(); }
  void set_reply(reply_maker first_reply);
  // Makes the second listener read one request of the `request` kind and answer it with
  // `answer` instead of greeting and echoing.
  void answer_on_second(const std::string& answer);
  // Makes the first listener answer the client's request with `first` and read the request
  // again before it sends the first reply, as an Oracle listener does with a RESEND packet.
  void ask_again_with(const std::string& first);
  // The latest request the first listener read, and the latest the second one read.
  std::string last_request();
  std::string last_second_request();

  static constexpr const char* greeting = "greeting from the redirected port\n";

 private:
  void accept_loop(int listener, bool first);
  void serve_first(int fd);
  // Reads one request as the first listener does; empty when the peer closed first.
  std::string read_request(int fd);
  void serve_second(int fd);
  void echo(int fd);

  fd_guard first_, second_;
  uint16_t first_port_ = 0, second_port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> first_accepted_{0}, second_accepted_{0};
  std::mutex mutex_;
  reply_maker reply_;
  request_size request_;
  std::string last_request_;
  std::string second_answer_;
  std::string ask_again_;
  std::string last_second_request_;
  std::vector<int> open_;
  std::vector<std::thread> threads_;
};

// The first request and reply, as the tests write them.
std::string progress_request();
// A Progress first reply of `size` bytes: with the redirect signature and `port` when
// `redirect`, otherwise with other bytes in 4 to 7.
std::string progress_reply(bool redirect, uint16_t port, size_t size = 24);

// A TNS packet: length, a packet type, then the body.
std::string tns_packet(int type, const std::string& body);
// A scripted CONNECT packet.
std::string tns_connect();
// The bytes the request reader waits for: one whole TNS packet.
size_t tns_request_size(const std::string& so_far);
// The redirect address text.
std::string tns_address(const std::string& host, const std::string& port);

// What the client was told in a TNS packet: the HOST and PORT texts, empty when absent.
struct tns_named {
  std::string host, port;
};
tns_named tns_named_address(const std::string& packet);

// Reads one whole TNS packet within the bound; what came when the peer closed earlier.
std::string read_tns_packet(int fd, double seconds = 20);

}  // namespace zub::test
