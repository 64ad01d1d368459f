#include "iolib/selector.h"

#include "iolib/iochandle.h"
#include "platform/winsock.h"

#include <sys/time.h>

#include <vector>

namespace zub {

selector::selector(const ehstub* creator)
    : ehstub(creator), relationship<selector, iochandle>(this) {}

selector::~selector() {
  for (iterator<selector, iochandle> it(this); it.valid(); it.next()) delete it.current();
}

void selector::release(iochandle* handle) { delete handle; }

void selector::enter() {}

void selector::leave() {}

void selector::stop() {
  stop_flag.store(1);
  wake.wake();
}

// Every pass visits every handle today, so a touched handle is visited anyway.
void selector::touch(iochandle*) {}

void selector::set_handler(const ehstub& source) {
  ehstub::set_handler(source);
  for (iterator<selector, iochandle> it(this); it.valid(); it.next())
    it.current()->ehstub::set_handler(source);
}

void selector::gather(fd_list& read, fd_list& write, fd_list& except, int& highest) {
  for (iterator<selector, iochandle> it(this); it.valid(); it.next()) {
    iochandle* handle = it.current();
    int r = 0, w = 0, e = 0;
    if (!handle->select_mask(r, w, e)) continue;
    const int fd = handle->get_fd();
    if (fd > highest) highest = fd;
    if (r) read.add(fd);
    if (r && handle->input_buffered()) buffered.add(fd);
    if (w) write.add(fd);
    if (e) except.add(fd);
  }
}

namespace {

// How often each descriptor occurs in a ready set, so that each handle can take one
// occurrence. Indexed by descriptor; kept between passes (one per thread) so that a pass
// allocates nothing once the sizes have been reached.
class occurrences {
 public:
  void count(const fd_list& set) {
    for (int fd : set.descriptors()) {
      if (fd < 0) continue;
      const auto index = static_cast<std::size_t>(fd);
      if (index >= counts_.size()) counts_.resize(index + 1, 0);
      ++counts_[index];
    }
  }

  int take_one(int fd) {
    const auto index = static_cast<std::size_t>(fd);
    if (fd < 0 || index >= counts_.size() || counts_[index] == 0) return 0;
    --counts_[index];
    return 1;
  }

  // Zeroes what is left of the set's counts.
  void clear(const fd_list& set) {
    for (int fd : set.descriptors())
      if (fd >= 0) counts_[static_cast<std::size_t>(fd)] = 0;
  }

 private:
  std::vector<int> counts_;
};

}  // namespace

void selector::deliver(const fd_list& read, const fd_list& write, const fd_list& except) {
  thread_local occurrences readable, writable, exceptional;
  readable.count(read);
  writable.count(write);
  exceptional.count(except);
  for (iterator<selector, iochandle> it(this); it.valid(); it.next()) {
    iochandle* handle = it.current();
    const int fd = handle->get_fd();
    // One readiness report reaches one handle: each takes one occurrence.
    const int r = readable.take_one(fd);
    const int w = writable.take_one(fd);
    const int e = exceptional.take_one(fd);
    if (!handle->is_valid() || handle->handle_events(r, w, e) == -1) remove(handle);
  }
  readable.clear(read);
  writable.clear(write);
  exceptional.clear(except);
}

void selector::add_buffered(fd_list& read) {
  for (int fd : buffered.descriptors())
    if (!read.contains(fd)) read.add(fd);
}

void selector::remove(iochandle* handle) {
  unlink(handle);
  release(handle);
}

void selector::run() {
  enter();
  // The sets keep their storage from pass to pass.
  fd_list read, write, except;
  for (;;) {
    read.clear();
    write.clear();
    except.clear();
    buffered.clear();
    int highest = 0;
    gather(read, write, except, highest);
    if (count() == 0) {
      leave();
      return;
    }
    // Buffered input is ready now: the select only collects what else is.
    const bool ready_now = buffered.count() > 0;
    timeval limit{ready_now ? 0 : tick, 0};
    leave();
    const int rc = select(highest + 1, &read, &write, &except,
                          tick == -1 && !ready_now ? nullptr : &limit, &wake);
    const int error = rc == -1 ? WSAGetLastError() : 0;
    enter();
    if (stop_flag.load()) {
      leave();
      return;
    }
    if (rc == -1 && error == WSAEINTR) continue;
    if (rc != -1) add_buffered(read);
    deliver(read, write, except);
  }
}

}  // namespace zub
