#include "platform/select.h"

#include <poll.h>
#include <sys/epoll.h>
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

namespace zub {

namespace {

static_assert(EPOLLIN == POLLIN && EPOLLPRI == POLLPRI && EPOLLOUT == POLLOUT &&
                  EPOLLERR == POLLERR && EPOLLHUP == POLLHUP,
              "epoll reports readiness with poll's bits");

static_assert(short{watch_set::read_set} == short{in_read} &&
                  short{watch_set::write_set} == short{in_write} &&
                  short{watch_set::except_set} == short{in_except},
              "one numbering of the three sets");

std::uint32_t kernel_events(short sets) {
  std::uint32_t events = 0;
  if (sets & in_read) events |= EPOLLIN;
  if (sets & in_write) events |= EPOLLOUT;
  if (sets & in_except) events |= EPOLLPRI;
  return events;
}

// What a report carries: the descriptor and the generation of its record.
std::uint64_t report_key(int fd, std::uint32_t generation) {
  return static_cast<std::uint64_t>(generation) << 32 | static_cast<std::uint32_t>(fd);
}

constexpr std::uint64_t wake_key = ~std::uint64_t{0};
// Reports taken from the kernel at most per wait; the rest come with the next one.
constexpr std::size_t most_reports = 4096;

}  // namespace

watch_set::watch_set() : epoll_(::epoll_create1(EPOLL_CLOEXEC)), events_(64) {}

watch_set::~watch_set() {
  if (epoll_ >= 0) ::close(epoll_);
}

short watch_set::watched(int fd) const {
  const auto index = static_cast<std::size_t>(fd);
  return fd >= 0 && index < records_.size() ? records_[index].sets : 0;
}

int watch_set::watch(int fd, short sets) {
  if (fd < 0) return 0;
  const auto index = static_cast<std::size_t>(fd);
  if (index >= records_.size()) {
    if (sets == 0) return 0;
    records_.resize(index + 1);
  }
  record& r = records_[index];
  if (r.sets == sets && (r.in_kernel || r.always_ready || sets == 0)) return 0;
  return apply(fd, r, sets);
}

// Leaves the kernel's interest and the regular files alike.
void watch_set::stop_watching(int fd, record& r) {
  if (r.in_kernel) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  if (r.always_ready) std::erase(always_ready_, fd);
  r.in_kernel = false;
  r.always_ready = false;
}

// Brings the kernel's interest in line with the record. The kernel may have dropped a closed
// descriptor on its own, or hold one the record forgot: each call falls back to the other.
// Every new kernel entry gets a new generation, so that reports of a file once watched under
// the same number are told apart.
int watch_set::apply(int fd, record& r, short sets) {
  const int saved = errno;
  if (sets == 0 || r.always_ready) {
    stop_watching(fd, r);
    r.sets = 0;
    errno = saved;
    if (sets == 0) return 0;
  }
  epoll_event event{};
  event.events = kernel_events(sets);
  int rc = -1;
  if (r.in_kernel) {
    event.data.u64 = report_key(fd, r.generation);
    rc = ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event);
    if (rc != 0) r.in_kernel = false;
  }
  if (!r.in_kernel) {
    r.generation = ++generations_;
    event.data.u64 = report_key(fd, r.generation);
    rc = ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    if (rc != 0 && errno == EEXIST) rc = ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event);
    r.in_kernel = rc == 0;
    if (rc != 0 && errno == EPERM) {
      r.always_ready = true;
      always_ready_.push_back(fd);
      rc = 0;
    }
  }
  r.sets = rc == 0 ? sets : 0;
  if (rc == 0) errno = saved;
  return rc;
}

void watch_set::forget(int fd) {
  const auto index = static_cast<std::size_t>(fd);
  if (fd < 0 || index >= records_.size()) return;
  record& r = records_[index];
  const int saved = errno;
  stop_watching(fd, r);
  errno = saved;
  r.sets = 0;
}

int watch_set::wait(std::vector<ready_descriptor>& ready, int timeout_ms, select_wake* wake) {
  ready.clear();
  if (wake && wake->ok() && wake->fd() != wake_fd_) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = wake_key;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake->fd(), &event) == 0) wake_fd_ = wake->fd();
  }
  for (int fd : always_ready_) {
    const short sets = ready_sets(fd, records_[static_cast<std::size_t>(fd)].sets,
                                  POLLIN | POLLOUT);
    if (sets != 0) ready.push_back({fd, sets});
  }
  const int n = ::epoll_wait(epoll_, events_.data(), static_cast<int>(events_.size()),
                             !ready.empty() ? 0 : timeout_ms < 0 ? -1 : timeout_ms);
  if (n < 0) {
    ready.clear();
    return -1;
  }
  const int saved = errno;
  for (int i = 0; i < n; ++i) {
    const epoll_event& event = events_[static_cast<std::size_t>(i)];
    if (event.data.u64 == wake_key) {
      if (wake) wake->drain();
      continue;
    }
    const int fd = static_cast<int>(event.data.u64 & 0xffffffffu);
    const auto index = static_cast<std::size_t>(fd);
    if (index >= records_.size()) continue;
    record& r = records_[index];
    // A report for a record since forgotten: a closed descriptor whose file lives on elsewhere.
    if (!r.in_kernel || report_key(fd, r.generation) != event.data.u64) continue;
    const short sets = ready_sets(fd, r.sets, static_cast<short>(event.events));
    if (sets != 0) {
      ready.push_back({fd, sets});
    } else {
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
      r.in_kernel = false;
    }
  }
  // A full batch means more may be waiting: take more of them next time.
  if (static_cast<std::size_t>(n) == events_.size() && events_.size() < most_reports)
    events_.resize(std::min(events_.size() * 2, most_reports));
  errno = saved;
  return static_cast<int>(ready.size());
}

void watch_set::shrink() {
  std::size_t used = records_.size();
  while (used > 0 && records_[used - 1].sets == 0 && !records_[used - 1].in_kernel &&
         !records_[used - 1].always_ready)
    --used;
  records_.resize(used);
  records_.shrink_to_fit();
  events_.assign(64, epoll_event{});
  events_.shrink_to_fit();
}

}  // namespace zub
