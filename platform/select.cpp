#include "platform/select.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <unordered_map>

namespace zub {

bool fd_list::contains(int fd) const {
  return std::find(fds_.begin(), fds_.end(), fd) != fds_.end();
}

bool fd_list::take(int fd) {
  auto it = std::find(fds_.begin(), fds_.end(), fd);
  if (it == fds_.end()) return false;
  fds_.erase(it);
  return true;
}

select_wake::select_wake() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

select_wake::~select_wake() {
  if (fd_ >= 0) ::close(fd_);
}

void select_wake::wake() {
  if (fd_ < 0) return;
  const std::uint64_t one = 1;
  const int saved = errno;
  // A full counter (EAGAIN) already means "woken".
  [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
  errno = saved;
}

bool select_wake::drain() {
  if (fd_ < 0) return false;
  std::uint64_t value = 0;
  const int saved = errno;
  const bool woken = ::read(fd_, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
  errno = saved;
  return woken;
}

namespace {

enum : short { in_read = 1, in_write = 2, in_except = 4 };

struct watched {
  std::size_t slot;  // index into the pollfd array
  short sets;        // which sets hold the descriptor
};

// Urgent data is an exception only for a socket that keeps it out of line. One that takes it
// inline reads it with the rest of the stream, yet poll still flags it: reporting that as an
// exception would end a connection whose peer merely sent an urgent byte.
bool urgent_data_is_exception(int fd) {
  int inline_flag = 0;
  socklen_t length = sizeof inline_flag;
  const int saved = errno;
  const bool is_inline =
      ::getsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &inline_flag, &length) == 0 && inline_flag;
  errno = saved;
  return !is_inline;
}

// Which sets a descriptor is ready for, given what poll said.
short ready_sets(int fd, short sets, short revents) {
  short ready = 0;
  const bool failed = revents & POLLERR;
  // A pending socket error is an exception for a descriptor that watches for them (a
  // connect that failed); otherwise reading or writing is how its owner finds the error.
  const bool as_exception = failed && (sets & in_except);
  if ((sets & in_read) && (revents & (POLLIN | POLLHUP | POLLERR))) ready |= in_read;
  if ((sets & in_write) && !as_exception && (revents & (POLLOUT | POLLERR | POLLHUP)))
    ready |= in_write;
  if ((sets & in_except) &&
      (as_exception || ((revents & POLLPRI) && urgent_data_is_exception(fd))))
    ready |= in_except;
  return ready;
}

void keep_ready(fd_list* set, short which,
                const std::unordered_map<int, short>& ready) {
  if (!set) return;
  std::vector<int> kept;
  for (int fd : set->descriptors()) {
    auto it = ready.find(fd);
    if (it != ready.end() && (it->second & which)) kept.push_back(fd);
  }
  set->clear();
  for (int fd : kept) set->add(fd);
}

void empty_all(fd_list* r, fd_list* w, fd_list* e) {
  if (r) r->clear();
  if (w) w->clear();
  if (e) e->clear();
}

}  // namespace

int select(int /*nfds*/, fd_list* readfds, fd_list* writefds, fd_list* exceptfds,
           const timeval* timeout, select_wake* wake) {
  std::vector<pollfd> polls;
  std::unordered_map<int, watched> index;

  auto enter = [&](fd_list* set, short which, short events) {
    if (!set) return;
    for (int fd : set->descriptors()) {
      if (fd < 0) continue;
      auto [it, fresh] = index.try_emplace(fd, watched{polls.size(), 0});
      if (fresh) polls.push_back(pollfd{fd, 0, 0});
      it->second.sets |= which;
      polls[it->second.slot].events |= events;
    }
  };
  enter(readfds, in_read, POLLIN);
  enter(writefds, in_write, POLLOUT);
  enter(exceptfds, in_except, POLLPRI);

  const std::size_t wake_slot = polls.size();
  const bool use_wake = wake && wake->ok();
  if (use_wake) polls.push_back(pollfd{wake->fd(), POLLIN, 0});

  timespec limit{};
  const timespec* limit_ptr = nullptr;
  if (timeout) {
    limit.tv_sec = std::max<time_t>(timeout->tv_sec, 0);
    limit.tv_nsec = std::clamp<long>(timeout->tv_usec, 0, 999999) * 1000;
    limit_ptr = &limit;
  }

  const int n = ::ppoll(polls.data(), polls.size(), limit_ptr, nullptr);
  if (n < 0) {
    empty_all(readfds, writefds, exceptfds);
    return -1;
  }
  if (use_wake && polls[wake_slot].revents) wake->drain();

  std::unordered_map<int, short> ready;
  for (const auto& [fd, w] : index) {
    const short revents = polls[w.slot].revents;
    if (revents & POLLNVAL) {
      empty_all(readfds, writefds, exceptfds);
      errno = EBADF;
      return -1;
    }
    if (short sets = ready_sets(fd, w.sets, revents)) ready.emplace(fd, sets);
  }
  keep_ready(readfds, in_read, ready);
  keep_ready(writefds, in_write, ready);
  keep_ready(exceptfds, in_except, ready);
  std::size_t total = 0;
  for (fd_list* set : {readfds, writefds, exceptfds})
    if (set) total += set->count();
  return static_cast<int>(total);
}

}  // namespace zub
