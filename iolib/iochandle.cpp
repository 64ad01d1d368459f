/*
 * Carries out the handle operations for a plain descriptor: the system's read and write, their
 * results turned into the positive, 0 or -1 answers the selector expects, with time stamps and
 * byte counts kept on the way. Buffered transfers pass through read_into_with or write_from_with
 * to this class's own read or write. Requests for a visit go to the linked selector and are
 * dropped when there is none.
 */
#include "iolib/iochandle.h"

#include "iolib/progclock.h"
#include "iolib/selector.h"
#include "platform/winsock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zub {

namespace {

std::int64_t now() { return zub::time(nullptr); }

}  // namespace

int would_block(int result) {
  if (result != 0 && result != -1) return 0;
  const int code = WSAGetLastError();
  return code == WSAEWOULDBLOCK || code == WSAENOTCONN;
}

iochandle::iochandle(const ehstub* creator, int descriptor)
    : ehstub(creator),
      relationship<iochandle, selector>(this),
      fd(descriptor),
      created_(now()),
      last_activity_(created_) {}

iochandle::iochandle(const ehstub* creator, const char* path, int flags, int mode)
    : ehstub(creator),
      relationship<iochandle, selector>(this),
      fd(::open(path, flags | O_CLOEXEC, mode)),
      created_(now()),
      last_activity_(created_) {
  if (fd < 0) ehreport_wsa(this, "unable to open file");
}

// Leaves its selector before its own fields go, so that the selector can forget what it kept
// of the handle (derived classes may have closed the descriptor already).
iochandle::~iochandle() {
  while (relationship<iochandle, selector>::count() > 0)
    relationship<iochandle, selector>::unlink(relationship<iochandle, selector>::at(0));
  // A derived destructor that closed the descriptor, as iocsocket's does, left fd at -1, so it is
  // not closed twice.
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void iochandle::touch() {
  if (selector* loop = relationship<iochandle, selector>::partner(0)) loop->touch(this);
}

void iochandle::visit_after(std::chrono::milliseconds delay) {
  if (selector* loop = relationship<iochandle, selector>::partner(0))
    loop->visit_at(this, std::chrono::steady_clock::now() + delay);
}

int iochandle::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
  return 0;
}

int iochandle::read_into(rwbuf& buffer, int max) {
  // The qualified call skips virtual dispatch: a class that overrides read must override read_into
  // too, or buffered reads still land here.
  return read_into_with(buffer, max, [this](char* p, int n) { return iochandle::read(p, n); });
}

int iochandle::write_from(rwbuf& buffer) {
  return write_from_with(buffer,
                         [this](const char* p, int n) { return iochandle::write(p, n); });
}

int iochandle::read(char* buffer, int n) {
  if (fd < 0) return -1;
  stamp_activity();
  // A read at the end of a file leaves errno untouched, so an error from an earlier call could be
  // taken for this one's.
  errno = 0;
  const ssize_t got = ::read(fd, buffer, n);
  if (got > 0) {
    count_read(static_cast<int>(got));
    return static_cast<int>(got);
  }
  if (would_block(got == 0 ? 0 : -1)) return 0;
  // 0 bytes without a would-block code is a clean end; -1 with, say, ECONNRESET is a cut, and its
  // number is kept for cut_reason.
  note_input_end(got == 0 ? stream_end::clean : stream_end::cut, got == 0 ? 0 : errno);
  return -1;
}

int iochandle::write(const char* data, int n) {
  if (fd < 0) return -1;
  stamp_activity();
  errno = 0;
  const ssize_t put = ::write(fd, data, n);
  if (put > 0) {
    count_written(static_cast<int>(put));
    return static_cast<int>(put);
  }
  // Zero bytes written without a would-block code counts as a failure; write_from returns before
  // this when its buffer is empty.
  return would_block(put == 0 ? 0 : -1) ? 0 : -1;
}

std::string iochandle::cut_reason() const {
  return input_error_ != 0 ? std::strerror(input_error_) : "the connection broke";
}

int iochandle::handle_events(int, int, int) { return 0; }

int iochandle::select_mask(int& read, int& write, int& except) {
  read = write = except = 0;
  return 0;
}

int iochandle::busy() { return 0; }

int iochandle::input_buffered() { return 0; }

int iochandle::set_nonblocking(int on) {
  if (fd < 0) {
    ehreport(this, "tried ioctl on closed socket\n");
    return -1;
  }
  unsigned long value = on;
  const int rc = ioctlsocket(fd, FIONBIO, &value);
  if (rc != 0) ehreport_wsa(this, "ioctl FIONBIO failed");
  return rc;
}

long iochandle::age() const { return static_cast<long>(now() - created_); }

// Equals age until the first stamp_activity, since both stamps start out the same.
long iochandle::idle_seconds() const { return static_cast<long>(now() - last_activity_); }

void iochandle::stamp_activity() { last_activity_ = now(); }

}  // namespace zub
