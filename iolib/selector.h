// The event loop: owns every registered handle, asks each which events it wants, waits in
// one select (not at all while a handle that wants to read holds buffered input, which is
// then reported readable), then gives every handle its events (also handles that got none, which is how
// ages and idle times are tested), and removes and deletes every handle that answers -1 or
// has become invalid.
//
// Every registered handle is watched in every pass, however many there are. `stop` may be
// called from any thread: it wakes a waiting select at once.
#pragma once

#include "iolib/eh.h"
#include "iolib/relationship.h"
#include "platform/select.h"

#include <atomic>

namespace zub {

class iochandle;

class selector : public relationship<selector, iochandle>, public virtual ehstub {
 public:
  explicit selector(const ehstub* creator);
  ~selector() override;
  selector(const selector&) = delete;
  selector& operator=(const selector&) = delete;

  // Deletes a removed handle.
  virtual void release(iochandle* handle);
  // Hooks around the loop's work: the loop holds them everywhere except inside select.
  virtual void enter();
  virtual void leave();

  // The longest wait of one select in seconds; -1 waits without a limit.
  void set_timeout(int seconds) { tick = seconds; }
  // Safe from any thread: the loop returns as soon as its current select does, which the
  // wake makes happen at once.
  void stop();
  bool stopped() const { return stop_flag.load() != 0; }
  void run();
  // Visits the handle in the next pass (see iochandle::touch).
  void touch(iochandle* handle);
  // Hands a new handler to the selector and to every handle registered now.
  void set_handler(const ehstub& source);

 private:
  void gather(fd_list& read, fd_list& write, fd_list& except, int& highest);
  void deliver(const fd_list& read, const fd_list& write, const fd_list& except);
  // Readable at once: handles that asked to read while holding buffered input.
  void add_buffered(fd_list& read);

  fd_list buffered;
  void remove(iochandle* handle);

  int tick = -1;
  std::atomic<int> stop_flag{0};
  select_wake wake;
};

}  // namespace zub
