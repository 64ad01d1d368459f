/*
 * Asks for a password across processes: ask_password listens on a Unix socket, publishes a small
 * text file describing the request and waits; another process finds it with list_password_requests
 * and sends the password or a cancel with answer_password_request. The asker takes answers only
 * from a peer that passes peer_is_administrator, confirms with ACCEPTED and removes both files on
 * return. cancel_password_requests wakes waiting requests through their event descriptors, and its
 * flag stays set, so later requests end as cancelled until allow_password_requests clears it.
 */
#include "platform/askpass.h"

#include <dirent.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/fileutil.h"
#include "platform/unixsock.h"
#include "platform/zubroot.h"

namespace zub {

namespace {

constexpr const char* kCaption = "ZUB Service Password";
constexpr const char* kSessionLabel = "Session name:";
constexpr const char* kPasswordLabel = "Enter password:";
constexpr int kAnswerTimeoutMs = 5000;
constexpr std::string_view kOk = "OK\n";
constexpr std::string_view kCancel = "CANCEL\n";
constexpr std::string_view kAccepted = "ACCEPTED\n";

std::string ask_directory() { return zub_root_path("run/ask"); }

// Waiting requests of this process and the sticky cancel flag.
struct cancel_registry {
  std::mutex mu;
  std::set<int> wake_fds;
  bool cancelled = false;
};

cancel_registry& registry() {
  static cancel_registry r;
  return r;
}

void wake(int fd) {
  // A non-zero count makes the descriptor readable. A write that fails because the counter is full
  // leaves it readable too, so the result can be ignored.
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

// Registers the request's wake descriptor for cancel_password_requests while it lives.
class cancel_watch {
 public:
  cancel_watch() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fd_.valid()) return;
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    r.wake_fds.insert(fd_.get());
    // Covers a cancel that came before this request registered; flag and set change under the same
    // lock, so no cancel falls between the two.
    if (r.cancelled) wake(fd_.get());
  }
  ~cancel_watch() {
    if (!fd_.valid()) return;
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    // Runs before fd_ closes, so a concurrent cancel cannot write to a descriptor number already
    // reused.
    r.wake_fds.erase(fd_.get());
  }
  cancel_watch(const cancel_watch&) = delete;
  cancel_watch& operator=(const cancel_watch&) = delete;
  int fd() const { return fd_.get(); }
  bool valid() const { return fd_.valid(); }

 private:
  unique_fd fd_;
};

std::string request_text(const std::string& service, const std::string& session,
                         const std::string& id) {
  std::string t;
  // Names could hold characters that break the line format, hence the encoding. parse_request
  // decodes every value, including the constants written plain below.
  t += "service " + encode_field_text(service) + "\n";
  t += "session " + encode_field_text(session) + "\n";
  t += "pid " + std::to_string(::getpid()) + "\n";
  t += "answer " + id + ".sock\n";
  t += "caption " + std::string(kCaption) + "\n";
  t += "session_label " + std::string(kSessionLabel) + "\n";
  t += "password_label " + std::string(kPasswordLabel) + "\n";
  t += "max " + std::to_string(kPasswordDialogMaxChars) + "\n";
  return t;
}

bool parse_request(const std::string& id, const std::string& text, password_request& req) {
  req = password_request{};
  req.id = id;
  std::istringstream in(text);
  std::string line;
  bool have_service = false, have_pid = false;
  while (std::getline(in, line)) {
    // Split at the first space only, so values may hold spaces: "caption ZUB Service Password" has
    // the key caption.
    auto sp = line.find(' ');
    if (sp == std::string::npos) continue;
    std::string key = line.substr(0, sp), value = line.substr(sp + 1);
    std::string decoded;
    if (!decode_field_text(value, decoded)) return false;
    if (key == "service") {
      req.service = decoded;
      have_service = true;
    } else if (key == "session") {
      req.session = decoded;
    } else if (key == "pid") {
      req.pid = static_cast<pid_t>(std::atol(decoded.c_str()));
      // Zero and negative values must not get through: the kill in list_password_requests would
      // then address process groups instead of one process.
      have_pid = req.pid > 0;
    } else if (key == "caption") {
      req.caption = decoded;
    } else if (key == "session_label") {
      req.session_label = decoded;
    } else if (key == "password_label") {
      req.password_label = decoded;
    } else if (key == "max") {
      long m = std::atol(decoded.c_str());
      if (m > 0 && m <= 4096) req.max_chars = static_cast<std::size_t>(m);
    }
  }
  return have_service && have_pid;
}

// Reads an answer: "OK\n<password>" or "CANCEL\n". 1 ok, 0 cancel, -1 malformed.
int read_answer(int fd, secret_buffer& password) {
  secret_buffer buf;
  buf.reserve(kOk.size() + kPasswordDialogMaxChars + 1);
  char c = 0;
  // Reads up to one byte past the longest allowed answer, so one that is too long is seen as such
  // below instead of being cut off.
  while (buf.size() <= kOk.size() + kPasswordDialogMaxChars) {
    int err = recv_exact(fd, &c, 1, kAnswerTimeoutMs);
    if (err == ECONNRESET) break;
    if (err != 0) return -1;
    buf.push_back(c);
  }
  OPENSSL_cleanse(&c, sizeof c);
  if (buf.size() > kOk.size() + kPasswordDialogMaxChars) return -1;
  if (buf.view() == kCancel) return 0;
  if (buf.view().substr(0, kOk.size()) != kOk) return -1;
  password.assign(buf.data() + kOk.size(), buf.size() - kOk.size());
  return 1;
}

}  // namespace

void cancel_password_requests() {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.cancelled = true;
  for (int fd : r.wake_fds) wake(fd);
}

void allow_password_requests() {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.cancelled = false;
}

ask_result ask_password(const std::string& service_name, const std::string& session_name,
                        secret_buffer& password) {
  password.clear();
  cancel_watch cancel;
  if (!cancel.valid()) return ask_result::cannot_show;
  std::string dir = ask_directory();
  if (make_private_directory(dir) != 0) return ask_result::cannot_show;
  static std::atomic<unsigned> counter{0};
  std::string id = "p" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  unique_fd listener;
  // The listener exists before the request file appears, so whoever finds the file can connect at
  // once.
  if (unix_listen(dir, id + ".sock", 0600, 4, listener) != 0) return ask_result::cannot_show;
  std::string req_path = dir + "/" + id + ".req";
  // Declared after the listener, so it runs first on each return from here: the request disappears
  // before the socket it points to.
  struct cleanup {
    std::string sock, req;
    ~cleanup() {
      ::unlink(req.c_str());
      ::unlink(sock.c_str());
    }
  } files{dir + "/" + id + ".sock", req_path};
  if (write_file_atomic(req_path, request_text(service_name, session_name, id), 0600) != 0) {
    return ask_result::cannot_show;
  }
  for (;;) {
    int w = wait_fd(listener.get(), POLLIN, -1, cancel.fd());
    if (w == 2) return ask_result::cancel;
    if (w < 0) return ask_result::cannot_show;
    unique_fd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer.valid()) {
      // Out of descriptors the listener stays readable: pause instead of spinning, still
      // watching for a stop.
      if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED &&
          wait_fd(cancel.fd(), POLLIN, 100, -1) == 1) {
        return ask_result::cancel;
      }
      continue;
    }
    // The connection closes when peer leaves scope and the request stays open; a malformed answer
    // below is treated the same way.
    if (!peer_is_administrator(peer.get())) continue;
    int answer = read_answer(peer.get(), password);
    if (answer < 0) continue;
    send_all(peer.get(), kAccepted, kAnswerTimeoutMs);
    return answer == 1 ? ask_result::ok : ask_result::cancel;
  }
}

DWORD list_password_requests(std::vector<password_request>& requests) {
  requests.clear();
  std::string dir = ask_directory();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return errno == ENOENT ? ERROR_SUCCESS : win32_from_errno(errno);
  std::vector<std::pair<long long, password_request>> found;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // At least one character must precede the suffix: "p812-0.req" gives the id p812-0, from which
    // the socket name is built.
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".req") != 0 || name[0] == '#') {
      continue;
    }
    std::string path = dir + "/" + name;
    std::string text;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (read_whole_file(path, text) != 0) continue;
    password_request req;
    if (!parse_request(name.substr(0, name.size() - 4), text, req)) continue;
    // Only ESRCH shows that the asker is gone, and its leftovers are then removed; EPERM means a
    // process that exists but may not be signalled.
    if (::kill(req.pid, 0) != 0 && errno == ESRCH) {
      ::unlink(path.c_str());
      ::unlink((dir + "/" + req.id + ".sock").c_str());
      continue;
    }
    // Modification time in nanoseconds, so that requests made within one second still sort oldest
    // first.
    long long when = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    found.emplace_back(when, std::move(req));
  }
  ::closedir(d);
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& f : found) requests.push_back(std::move(f.second));
  return ERROR_SUCCESS;
}

DWORD answer_password_request(const password_request& request, const secret_buffer* password) {
  // A null or empty password is sent as a cancel.
  bool ok = password != nullptr && !password->empty();
  if (ok && password->size() > request.max_chars) return ERROR_INVALID_PARAMETER;
  unique_fd sock;
  int err = unix_connect(ask_directory(), request.id + ".sock", sock);
  // No socket, or one nobody listens on: the request has already ended.
  if (err == ENOENT || err == ECONNREFUSED) return ERROR_FILE_NOT_FOUND;
  if (err != 0) return win32_from_errno(err);
  secret_buffer message;
  if (ok) {
    message.assign(kOk.data(), kOk.size());
    message.append(password->data(), password->size());
  } else {
    message.assign(kCancel.data(), kCancel.size());
  }
  // The half-close that follows marks the end for read_answer, which gets no length, while the
  // other direction stays open for the reply.
  err = send_all(sock.get(), message.view(), kAnswerTimeoutMs);
  if (err != 0) return win32_from_errno(err);
  ::shutdown(sock.get(), SHUT_WR);
  std::string reply;
  err = recv_to_end(sock.get(), reply, 64, kAnswerTimeoutMs);
  // After a reset the reply decides: without ACCEPTED, as when the asker dropped the connection,
  // the result is ERROR_ACCESS_DENIED.
  if (err != 0 && err != ECONNRESET) return win32_from_errno(err);
  return reply == kAccepted ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

}  // namespace zub
