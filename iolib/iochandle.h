// The base of every object the selector drives: a descriptor with two time stamps and two
// byte counters, linked to at most one selector.
//
// The virtual operations below, in this order, are the only calls the selector makes on a
// handle. Every derived class overrides them and calls its base's version first:
//  - read/write give a positive count, 0 when nothing could be done now (would block, still
//    connecting, busy), -1 on error, end of stream or a closed handle; after a read's -1,
//    input_end tells a clean end of the stream from a cut;
//  - read_into/write_from give 0 for progress or nothing to do, -1 for error or end of stream;
//  - handle_events answers -1 to be removed and deleted; between a class and its base a
//    nonzero answer of the base is returned at once, 0 lets the derived class go on;
//  - select_mask: the selector clears the three flags first; a nonzero answer means the
//    handle takes part in this pass with the flags it set, 0 lets the derived class decide;
//  - busy is nonzero while the handle cannot carry application data yet;
//  - input_buffered is nonzero while a read would find data without asking the descriptor.
//
// The selector visits a handle (asks its mask, gives it its events) when it was just
// registered, when it has events, after it or its partner_handle handled events, after it was
// touched, when a time it asked for with visit_after has come, on every tick, and in every
// pass while every_pass answers nonzero. A handle whose
// wishes change for a reason none of these shows (it was handed bytes or a partner by a third
// object) calls touch.
#pragma once

#include "iolib/eh.h"
#include "iolib/relationship.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace zub {

class selector;
class rwbuf;

// How the stream a handle reads has ended: not (yet), cleanly (its peer ended it: the end of
// the file, or a close notification over SSL), or cut (a reset, an SSL stream that stopped
// without its close notification, a connection that broke).
enum class stream_end : unsigned char { open, clean, cut };

// 1 when a read or write result of 0 or -1 stems from a would-block condition
// (WSAEWOULDBLOCK or WSAENOTCONN), else 0.
int would_block(int result);

class iochandle : public relationship<iochandle, selector>,
                  public virtual ehstub,
                  public virtual validator {
 public:
  iochandle(const ehstub* creator, int fd);
  iochandle(const ehstub* creator, const char* path, int flags, int mode);
  ~iochandle() override;
  iochandle(const iochandle&) = delete;
  iochandle& operator=(const iochandle&) = delete;

  virtual int close();
  virtual int read_into(rwbuf& buffer, int max);
  virtual int write_from(rwbuf& buffer);
  virtual int read(char* buffer, int n);
  virtual int write(const char* data, int n);
  virtual int handle_events(int readable, int writable, int exception);
  virtual int select_mask(int& read, int& write, int& except);
  virtual int busy();
  // Nonzero when input is already buffered inside the process, where select cannot see it:
  // a handle that asks to read is then ready at once.
  virtual int input_buffered();
  // The handle whose events can change what this one wants (a tunnel end's partner), visited
  // again after this one handled events; null when there is none.
  virtual iochandle* partner_handle() { return nullptr; }
  // Nonzero while the handle must be visited in every pass, with or without events (lines
  // still to examine, buffered work of its own).
  virtual int every_pass() { return 0; }
  // Asks the selector this handle is registered with to visit it in its next pass.
  void touch();
  // Asks the selector to visit it once `delay` has passed (a deadline of its own, sooner than
  // the tick); a later call replaces the time asked before.
  void visit_after(std::chrono::milliseconds delay);

  int set_nonblocking(int on);
  long age() const;
  long idle_seconds() const;
  std::int64_t bytes_read() const { return bytes_read_; }
  std::int64_t bytes_written() const { return bytes_written_; }
  int get_fd() const { return fd; }
  // What the last read that answered -1 found; open until one did.
  stream_end input_end() const { return input_end_; }
  // The system's error number of a cut, 0 when it has none (an SSL stream that stopped).
  int input_error() const { return input_error_; }
  // Why the stream was cut, in words ("Connection reset by peer").
  virtual std::string cut_reason() const;

 protected:
  // The descriptor; negative means closed.
  int fd = -1;

  void stamp_activity();
  void count_read(int n) { bytes_read_ += n; }
  void count_written(int n) { bytes_written_ += n; }
  // Called by a read that answers -1 for the end of its stream.
  void note_input_end(stream_end how, int error) {
    input_end_ = how;
    input_error_ = error;
  }

  // reserve + reader + commit, and data + writer + consume: the shape every class's
  // read_into and write_from share, each with its own read or write.
  template <class Reader>
  static int read_into_with(rwbuf& buffer, int max, Reader reader);
  template <class Writer>
  static int write_from_with(rwbuf& buffer, Writer writer);

 private:
  friend class selector;

  // What the selector running this handle keeps of it from pass to pass.
  struct loop_state {
    std::uint64_t order = 0;   // registration order, the order of every walk
    int fd = -1;               // the descriptor at the last select_mask
    int queued_at = -1;        // index in the list of the next pass, -1 when not in it
    int visit_at = -1;         // index in the list of this pass, -1 when not in it
    short sets = 0;            // what the last select_mask asked for (0: no part)
    short ready = 0;           // what this pass found ready for it
    bool buffered = false;     // asked to read while holding buffered input
    std::chrono::steady_clock::time_point deadline{};  // a visit asked for; epoch: none
  };

  std::int64_t created_;
  std::int64_t last_activity_;
  std::int64_t bytes_read_ = 0;
  std::int64_t bytes_written_ = 0;
  int input_error_ = 0;
  stream_end input_end_ = stream_end::open;
  loop_state loop_;
};

}  // namespace zub

#include "iolib/rwbuf.h"

namespace zub {

template <class Reader>
int iochandle::read_into_with(rwbuf& buffer, int max, Reader reader) {
  char* room = reinterpret_cast<char*>(buffer.reserve(max));
  if (!room) return 0;
  const int n = reader(room, max);
  if (n <= 0) return n;
  buffer.commit(n);
  return 0;
}

template <class Writer>
int iochandle::write_from_with(rwbuf& buffer, Writer writer) {
  int length = 0;
  const char* data = reinterpret_cast<const char*>(buffer.data(length));
  if (!data || length <= 0) return 0;
  const int n = writer(data, length);
  if (n < 1) return n;
  return buffer.consume(n) ? 0 : -1;
}

}  // namespace zub
