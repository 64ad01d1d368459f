// The event loop: owns every registered handle, asks handles which events they want, waits
// once per pass, then gives handles their events, and removes and deletes every handle that
// answers -1 or has become invalid.
//
// A pass costs what is active, not what is registered. The descriptors stay watched between
// passes with the sets each handle asked for last, and a handle is visited (asked its
// select_mask before the wait, then given handle_events with what the wait found for it)
// only when:
//  - it was just registered, or touched;
//  - it had events in the pass before, or its partner_handle had them;
//  - it answers every_pass nonzero (it is then visited in each pass, without making a pass
//    come sooner);
//  - the wait finds it ready (its last select_mask stands until one of the above happens,
//    so it is not asked again first);
//  - when a time it asked for (visit_after) has come: the wait ends no later than that;
//  - on every tick: once per tick seconds every handle is visited, which is when idle times,
//    ages and deadlines are tested.
// Within a pass handles are visited in registration order, a handle registered during the
// walk first in the next pass, a handle deleted during the walk not at all. A handle that
// asks to read while it holds buffered input (`input_buffered`) is readable at once and the
// wait does not sleep.
//
// Several handles may share one descriptor: each ready set reaches as many of them as asked
// for it, in registration order.
//
// While it runs, the loop has the heap keep freed memory for reuse, and gives it back to the
// system after a burst of handles has gone, or once it is idle after handles went.
//
// `stop` may be called from any thread: it wakes a waiting loop at once. Everything else,
// touch included, belongs to the loop's own thread.
#pragma once

#include "iolib/eh.h"
#include "iolib/relationship.h"
#include "platform/select.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

namespace zub {

class iochandle;

class selector : public relationship<selector, iochandle>, public virtual ehstub {
 public:
  using clock_time = std::chrono::steady_clock::time_point;

  explicit selector(const ehstub* creator);
  ~selector() override;
  selector(const selector&) = delete;
  selector& operator=(const selector&) = delete;

  // Deletes a removed handle.
  virtual void release(iochandle* handle);
  // Hooks around the loop's work: the loop holds them everywhere except inside its wait.
  virtual void enter();
  virtual void leave();

  // The time between two ticks in seconds, and the longest wait; -1: no tick, and the loop
  // waits without a limit.
  void set_timeout(int seconds) { tick = seconds; }
  // Safe from any thread: the loop returns as soon as its current wait does, which the wake
  // makes happen at once.
  void stop();
  bool stopped() const { return stop_flag.load() != 0; }
  void run();
  // Visits the handle in the next pass (see iochandle::touch); a handle registered with
  // another selector is left alone.
  void touch(iochandle* handle);
  // Visits the handle in the first pass at or after `when` (see iochandle::visit_after),
  // in place of any time it asked for before.
  void visit_at(iochandle* handle, clock_time when);
  // Hands a new handler to the selector and to every handle registered now.
  void set_handler(const ehstub& source);

 protected:
  void linked(relationship<iochandle, selector>* end) override;
  void unlinked(relationship<iochandle, selector>* end) override;

 private:
  using clock = std::chrono::steady_clock;

  bool tick_due() const;
  int wait_limit_ms(bool ready_now) const;
  void take_visits(bool tick_pass);
  void ask_masks(bool& ready_now);
  void note_readiness(bool wait_failed);
  void deliver();
  void keep_visits_for_later();
  void visit(iochandle* handle);
  void remove(iochandle* handle);

  void queue(iochandle* handle);
  void add_to_visit(iochandle* handle);
  void sort_visits();
  void follow_descriptor(iochandle* handle, int fd, short sets);
  void attach(iochandle* handle, int fd);
  void detach(iochandle* handle);
  void rewatch(int fd);
  void hand_out(int fd, short sets);
  void give_back_memory(bool idle);
  void drop_deadline(iochandle* handle);
  bool queue_due_deadlines();

  int tick = -1;
  std::atomic<int> stop_flag{0};
  select_wake wake;
  watch_set watching;
  clock::time_point last_tick;
  std::uint64_t next_order = 1;
  // The handles of the next pass and of this one; entries of handles that left are null.
  std::vector<iochandle*> queued;
  std::vector<iochandle*> visits;
  std::vector<watch_set::ready_descriptor> ready;
  // Per descriptor number: the handle whose last mask named it. Handles sharing a
  // descriptor with it are in `sharers`.
  std::vector<iochandle*> owner_of;
  std::unordered_multimap<int, iochandle*> sharers;
  // The visits asked for at a time, earliest first.
  std::multimap<clock::time_point, iochandle*> deadlines;
  // The most handles registered since memory was last given back, and how many went since.
  int crowd = 0;
  int gone_since_trim = 0;
};

}  // namespace zub
