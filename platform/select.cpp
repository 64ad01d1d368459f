#include "platform/select.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>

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

// The poll array of one call and, per descriptor, its slot in it. Kept between calls (one
// set per thread) so that a pass allocates nothing once the sizes have been reached.
struct poll_table {
  std::vector<pollfd> polls;
  std::vector<short> sets;           // per slot: the sets it is in; after poll, the ready ones
  std::vector<std::size_t> slot_of;  // per descriptor: its slot + 1, 0 when not watched

  void enter(fd_list* set, short which, short events) {
    if (!set) return;
    for (int fd : set->descriptors()) {
      if (fd < 0) continue;
      const auto index = static_cast<std::size_t>(fd);
      if (index >= slot_of.size()) slot_of.resize(index + 1, 0);
      std::size_t& slot = slot_of[index];
      if (slot == 0) {
        polls.push_back(pollfd{fd, 0, 0});
        sets.push_back(0);
        slot = polls.size();
      }
      sets[slot - 1] |= which;
      polls[slot - 1].events |= events;
    }
  }

  short sets_of(int fd) const {
    const auto index = static_cast<std::size_t>(fd);
    if (fd < 0 || index >= slot_of.size() || slot_of[index] == 0) return 0;
    return sets[slot_of[index] - 1];
  }

  // Forgets the descriptors of this call; the storage stays.
  void reset(std::size_t watched) {
    for (std::size_t i = 0; i < watched; ++i)
      slot_of[static_cast<std::size_t>(polls[i].fd)] = 0;
    polls.clear();
    sets.clear();
  }
};

void keep_ready(fd_list* set, short which, const poll_table& table) {
  if (set) set->keep_if([&](int fd) { return (table.sets_of(fd) & which) != 0; });
}

void empty_all(fd_list* r, fd_list* w, fd_list* e) {
  if (r) r->clear();
  if (w) w->clear();
  if (e) e->clear();
}

}  // namespace

int select(int /*nfds*/, fd_list* readfds, fd_list* writefds, fd_list* exceptfds,
           const timeval* timeout, select_wake* wake) {
  thread_local poll_table table;
  table.enter(readfds, in_read, POLLIN);
  table.enter(writefds, in_write, POLLOUT);
  table.enter(exceptfds, in_except, POLLPRI);
  const std::size_t watched = table.polls.size();

  const bool use_wake = wake && wake->ok();
  if (use_wake) table.polls.push_back(pollfd{wake->fd(), POLLIN, 0});

  timespec limit{};
  const timespec* limit_ptr = nullptr;
  if (timeout) {
    limit.tv_sec = std::max<time_t>(timeout->tv_sec, 0);
    limit.tv_nsec = std::clamp<long>(timeout->tv_usec, 0, 999999) * 1000;
    limit_ptr = &limit;
  }

  const int n = ::ppoll(table.polls.data(), table.polls.size(), limit_ptr, nullptr);
  const int saved = errno;
  bool invalid = false;
  if (n >= 0) {
    if (use_wake && table.polls[watched].revents) wake->drain();
    for (std::size_t i = 0; i < watched && !invalid; ++i) {
      const pollfd& p = table.polls[i];
      invalid = (p.revents & POLLNVAL) != 0;
      table.sets[i] = ready_sets(p.fd, table.sets[i], p.revents);
    }
    if (!invalid) {
      keep_ready(readfds, in_read, table);
      keep_ready(writefds, in_write, table);
      keep_ready(exceptfds, in_except, table);
    }
  }
  table.reset(watched);
  if (n < 0 || invalid) {
    empty_all(readfds, writefds, exceptfds);
    errno = n < 0 ? saved : EBADF;
    return -1;
  }
  std::size_t total = 0;
  for (fd_list* set : {readfds, writefds, exceptfds})
    if (set) total += set->count();
  return static_cast<int>(total);
}

}  // namespace zub
