#include "iolib/selector.h"

#include "iolib/iochandle.h"
#include "platform/winsock.h"

#include <sys/time.h>

#include <unordered_map>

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
    if (w) write.add(fd);
    if (e) except.add(fd);
  }
}

namespace {

// How often each descriptor occurs in a set, so each handle can take one occurrence.
std::unordered_map<int, int> occurrences(const fd_list& set) {
  std::unordered_map<int, int> counts;
  for (int fd : set.descriptors()) ++counts[fd];
  return counts;
}

int take_one(std::unordered_map<int, int>& counts, int fd) {
  auto it = counts.find(fd);
  if (it == counts.end() || it->second == 0) return 0;
  --it->second;
  return 1;
}

}  // namespace

void selector::deliver(const fd_list& read, const fd_list& write, const fd_list& except) {
  auto readable = occurrences(read);
  auto writable = occurrences(write);
  auto exceptional = occurrences(except);
  for (iterator<selector, iochandle> it(this); it.valid(); it.next()) {
    iochandle* handle = it.current();
    const int fd = handle->get_fd();
    // One readiness report reaches one handle: each takes one occurrence.
    const int r = take_one(readable, fd);
    const int w = take_one(writable, fd);
    const int e = take_one(exceptional, fd);
    if (!handle->is_valid() || handle->handle_events(r, w, e) == -1) remove(handle);
  }
}

void selector::remove(iochandle* handle) {
  unlink(handle);
  release(handle);
}

void selector::run() {
  enter();
  for (;;) {
    fd_list read, write, except;
    int highest = 0;
    gather(read, write, except, highest);
    if (count() == 0) {
      leave();
      return;
    }
    timeval limit{tick, 0};
    leave();
    const int rc = select(highest + 1, &read, &write, &except, tick == -1 ? nullptr : &limit,
                          &wake);
    const int error = rc == -1 ? WSAGetLastError() : 0;
    enter();
    if (stop_flag.load()) {
      leave();
      return;
    }
    if (rc == -1 && error == WSAEINTR) continue;
    deliver(read, write, except);
  }
}

}  // namespace zub
