// select() over poll(2) with counted descriptor sets.
//
// The engine's event loop builds three descriptor sets per pass (read, write, exception) and
// expects the semantics of the Windows Sockets select: a set is a count plus an array of
// descriptors, a descriptor may appear more than once, and after the call each set holds
// only the descriptors that are ready (every occurrence of a ready descriptor is kept, so
// two handles sharing one descriptor can each take one). There is no limit on descriptor
// numbers or on how many descriptors a set holds.
//
// A connect that failed is reported in the exception set (and not in the write set) of a
// descriptor that asked for exceptions, which is how the loop learns of a refused connect.
// Urgent data is an exception only on a socket that does not take it inline (SO_OOBINLINE).
//
// A `select_wake` (an eventfd) can be passed along: `wake` from any thread makes a waiting
// select return at once; a wake that comes before the select is not lost.
//
// `watch_set` is the same wait for an event loop with thousands of descriptors: descriptors
// stay watched (with epoll) from one wait to the next, so a wait costs what is ready, not
// what is watched. It reports readiness by the same rules as select.
#pragma once

#include <sys/epoll.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zub {

class fd_list {
 public:
  void clear() { fds_.clear(); }
  // Appends the descriptor, also when it is already in the set.
  void add(int fd) { fds_.push_back(fd); }
  bool contains(int fd) const;
  // Removes one occurrence of the descriptor; false when it was not in the set.
  bool take(int fd);
  std::size_t count() const { return fds_.size(); }
  // Keeps the occurrences for which `keep(fd)` holds, in their order.
  template <class Keep>
  void keep_if(Keep keep) {
    std::size_t kept = 0;
    for (int fd : fds_)
      if (keep(fd)) fds_[kept++] = fd;
    fds_.resize(kept);
  }
  const std::vector<int>& descriptors() const { return fds_; }

 private:
  std::vector<int> fds_;
};

class select_wake {
 public:
  select_wake();
  ~select_wake();
  select_wake(const select_wake&) = delete;
  select_wake& operator=(const select_wake&) = delete;

  // Safe from any thread (also from a signal handler).
  void wake();
  int fd() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Clears a pending wake; returns whether there was one.
  bool drain();

 private:
  int fd_ = -1;
};

// Waits until a descriptor of the sets is ready, the timeout (null: no limit) passes or the
// wake is signalled. `nfds` is accepted for the familiar call shape and ignored.
// Returns the number of occurrences left in the three sets (0 on timeout or wake), or -1
// with errno set (EINTR when a signal arrived, EBADF when a descriptor is not open); on -1
// the three sets are emptied.
int select(int nfds, fd_list* readfds, fd_list* writefds, fd_list* exceptfds,
           const timeval* timeout, select_wake* wake = nullptr);

// Descriptors watched for some of the three sets until told otherwise. Each descriptor is
// watched once, for the union of what its owners want; the caller hands the readiness on.
//
// A descriptor that is closed stops being watched by itself; `forget` then only clears the
// record, so a later descriptor with the same number starts afresh. A descriptor that is
// ready only in a way no watched set reports (a hang-up while only exceptions are watched)
// is set aside until it is watched again, so it cannot keep every wait from sleeping. A
// regular file, which epoll cannot watch, is ready for reading and writing at every wait,
// as select sees it.
class watch_set {
 public:
  enum : short { read_set = 1, write_set = 2, except_set = 4 };
  struct ready_descriptor {
    int fd;
    short sets;  // the watched sets it is ready in
  };

  watch_set();
  ~watch_set();
  watch_set(const watch_set&) = delete;
  watch_set& operator=(const watch_set&) = delete;

  bool ok() const { return epoll_ >= 0; }
  // Watches the descriptor for the sets; 0 stops watching it. Costs a system call only when
  // the sets change (or the descriptor was set aside). 0, or -1 with errno set.
  int watch(int fd, short sets);
  // Stops watching the descriptor and forgets it.
  void forget(int fd);
  // The sets the descriptor is watched for now (0 when it is not).
  short watched(int fd) const;
  // Waits until a watched descriptor is ready, the timeout (milliseconds, -1 no limit) passes
  // or the wake is signalled, and fills `ready`. Returns how many descriptors are ready (0 on
  // timeout or wake), or -1 with errno set (EINTR when a signal arrived).
  int wait(std::vector<ready_descriptor>& ready, int timeout_ms, select_wake* wake = nullptr);
  // Gives back the memory that a crowd of descriptors, now gone, left behind.
  void shrink();

 private:
  struct record {
    short sets = 0;
    bool in_kernel = false;
    bool always_ready = false;  // a regular file
    std::uint32_t generation = 0;  // of its kernel entry: tells late reports of a closed file
  };
  int apply(int fd, record& r, short sets);
  void stop_watching(int fd, record& r);

  int epoll_ = -1;
  int wake_fd_ = -1;
  std::uint32_t generations_ = 0;
  std::vector<record> records_;
  std::vector<int> always_ready_;
  std::vector<epoll_event> events_;
};

}  // namespace zub
