#include "iolib/selector.h"

#include "iolib/iochandle.h"
#include "platform/memory.h"

#include <algorithm>
#include <cerrno>
#include <climits>

namespace zub {

namespace {

constexpr short read_set = watch_set::read_set;
constexpr short write_set = watch_set::write_set;
constexpr short except_set = watch_set::except_set;

short sets_of(int read, int write, int except) {
  return static_cast<short>((read ? read_set : 0) | (write ? write_set : 0) |
                            (except ? except_set : 0));
}

// How far the number of handles must fall below its peak, and to what share of it, before
// the loop gives memory back while it is busy: a burst of connections has closed, not the
// usual coming and going.
constexpr int burst_closed = 256;
// How long a loop that has seen handles go waits at most before it finds itself idle and
// gives their memory back.
constexpr int idle_after_ms = 1000;

}  // namespace

selector::selector(const ehstub* creator)
    : ehstub(creator), relationship<selector, iochandle>(this), last_tick(clock::now()) {}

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

void selector::touch(iochandle* handle) {
  if (handle && handle->relationship<iochandle, selector>::partner(0) == this) queue(handle);
}

void selector::visit_at(iochandle* handle, clock_time when) {
  if (!handle || handle->relationship<iochandle, selector>::partner(0) != this) return;
  drop_deadline(handle);
  handle->loop_.deadline = when;
  deadlines.emplace(when, handle);
}

void selector::drop_deadline(iochandle* handle) {
  clock_time& deadline = handle->loop_.deadline;
  if (deadline == clock_time{}) return;
  auto [first, last] = deadlines.equal_range(deadline);
  for (auto it = first; it != last; ++it)
    if (it->second == handle) {
      deadlines.erase(it);
      break;
    }
  deadline = clock_time{};
}

// Handles whose time has come are visited in this pass, which then does not sleep; true
// when there were any.
bool selector::queue_due_deadlines() {
  const clock_time now = clock::now();
  bool due = false;
  while (!deadlines.empty() && deadlines.begin()->first <= now) {
    iochandle* handle = deadlines.begin()->second;
    deadlines.erase(deadlines.begin());
    handle->loop_.deadline = clock_time{};
    queue(handle);
    due = true;
  }
  return due;
}

void selector::set_handler(const ehstub& source) {
  ehstub::set_handler(source);
  for (iterator<selector, iochandle> it(this); it.valid(); it.next())
    it.current()->ehstub::set_handler(source);
}

// A new handle is visited in the next pass.
void selector::linked(relationship<iochandle, selector>* end) {
  iochandle* handle = end->owner();
  if (!handle) return;
  handle->loop_ = iochandle::loop_state{};
  handle->loop_.order = next_order++;
  queue(handle);
  crowd = std::max(crowd, count());
}

// A handle that leaves (removed, deleted anywhere, or unlinked) drops out of both lists and
// out of its descriptor's watch.
void selector::unlinked(relationship<iochandle, selector>* end) {
  iochandle* handle = end->owner();
  if (!handle) return;
  iochandle::loop_state& state = handle->loop_;
  if (state.queued_at >= 0) queued[static_cast<std::size_t>(state.queued_at)] = nullptr;
  if (state.visit_at >= 0) visits[static_cast<std::size_t>(state.visit_at)] = nullptr;
  drop_deadline(handle);
  detach(handle);
  state = iochandle::loop_state{};
  ++gone_since_trim;
}

void selector::queue(iochandle* handle) {
  if (handle->loop_.queued_at >= 0) return;
  handle->loop_.queued_at = static_cast<int>(queued.size());
  queued.push_back(handle);
}

void selector::add_to_visit(iochandle* handle) {
  if (handle->loop_.visit_at >= 0) return;
  handle->loop_.visit_at = static_cast<int>(visits.size());
  visits.push_back(handle);
}

void selector::sort_visits() {
  std::erase(visits, nullptr);
  std::sort(visits.begin(), visits.end(), [](const iochandle* a, const iochandle* b) {
    return a->loop_.order < b->loop_.order;
  });
  for (std::size_t i = 0; i < visits.size(); ++i) visits[i]->loop_.visit_at = static_cast<int>(i);
}

bool selector::tick_due() const {
  return tick >= 0 && clock::now() >= last_tick + std::chrono::seconds(tick);
}

int selector::wait_limit_ms(bool ready_now) const {
  if (ready_now) return 0;
  int limit = -1;
  if (tick >= 0) {
    const auto left = last_tick + std::chrono::seconds(tick) - clock::now();
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    limit = static_cast<int>(std::clamp<decltype(ms)>(ms, 0, INT_MAX));
  }
  if (gone_since_trim > 0 && (limit < 0 || limit > idle_after_ms)) limit = idle_after_ms;
  if (!deadlines.empty()) {
    const auto left = deadlines.begin()->first - clock::now();
    const auto ms = std::max<long long>(
        0, std::chrono::ceil<std::chrono::milliseconds>(left).count());
    if (limit < 0 || ms < limit) limit = static_cast<int>(std::min<long long>(ms, INT_MAX));
  }
  return limit;
}

// The handles this pass visits: those queued since the last pass, or on a tick all of them.
void selector::take_visits(bool tick_pass) {
  visits.clear();
  if (tick_pass) {
    last_tick = clock::now();
    for (int i = 0; i < count(); ++i) add_to_visit(partner(i));
  }
  for (iochandle* handle : queued) {
    if (!handle) continue;
    handle->loop_.queued_at = -1;
    add_to_visit(handle);
  }
  queued.clear();
  if (!tick_pass) sort_visits();
}

// Asks the visited handles what they want and brings the watch in line. `ready_now` is set
// when one of them is readable without waiting.
void selector::ask_masks(bool& ready_now) {
  for (std::size_t i = 0; i < visits.size(); ++i) {
    iochandle* handle = visits[i];
    if (!handle) continue;
    int read = 0, write = 0, except = 0;
    const int takes_part = handle->select_mask(read, write, except);
    const short sets = takes_part ? sets_of(read, write, except) : 0;
    handle->loop_.buffered = takes_part && read && handle->input_buffered();
    if (handle->loop_.buffered) ready_now = true;
    follow_descriptor(handle, handle->get_fd(), sets);
  }
}

// Records the handle's descriptor and sets, and watches the descriptor for what all of its
// handles want.
void selector::follow_descriptor(iochandle* handle, int fd, short sets) {
  if (handle->loop_.fd != fd) {
    detach(handle);
    if (fd >= 0) attach(handle, fd);
  }
  handle->loop_.sets = sets;
  if (fd >= 0) rewatch(fd);
}

void selector::attach(iochandle* handle, int fd) {
  const auto index = static_cast<std::size_t>(fd);
  if (index >= owner_of.size()) owner_of.resize(index + 1, nullptr);
  iochandle*& owner = owner_of[index];
  // The handles recorded under this number hold it no more: theirs was closed and the number
  // came back with a new file. What the watch still knows of the old file goes.
  if (owner && owner->get_fd() != fd) {
    owner->loop_.fd = -1;
    auto [first, last] = sharers.equal_range(fd);
    for (auto it = first; it != last; ++it) it->second->loop_.fd = -1;
    sharers.erase(fd);
    owner = nullptr;
    watching.forget(fd);
  }
  if (owner)
    sharers.emplace(fd, handle);
  else
    owner = handle;
  handle->loop_.fd = fd;
}

void selector::detach(iochandle* handle) {
  const int fd = handle->loop_.fd;
  if (fd < 0) return;
  handle->loop_.fd = -1;
  iochandle*& owner = owner_of[static_cast<std::size_t>(fd)];
  auto [first, last] = sharers.equal_range(fd);
  if (owner == handle) {
    owner = nullptr;
    if (first != last) {
      // The earliest registered sharer takes the lead.
      auto earliest = std::min_element(first, last, [](const auto& a, const auto& b) {
        return a.second->loop_.order < b.second->loop_.order;
      });
      owner = earliest->second;
      sharers.erase(earliest);
    }
  } else {
    for (auto it = first; it != last; ++it)
      if (it->second == handle) {
        sharers.erase(it);
        break;
      }
  }
  if (owner)
    rewatch(fd);
  else
    watching.forget(fd);
}

void selector::rewatch(int fd) {
  iochandle* owner = owner_of[static_cast<std::size_t>(fd)];
  short sets = owner ? owner->loop_.sets : 0;
  if (!sharers.empty()) {
    auto [first, last] = sharers.equal_range(fd);
    for (auto it = first; it != last; ++it) sets |= it->second->loop_.sets;
  }
  watching.watch(fd, sets);
}

// Hands a ready descriptor's sets to its handles. Shared descriptors: each set reaches as
// many handles as asked for it, one each, in registration order.
void selector::hand_out(int fd, short sets) {
  const auto index = static_cast<std::size_t>(fd);
  if (fd < 0 || index >= owner_of.size() || !owner_of[index]) return;
  iochandle* owner = owner_of[index];
  auto [first, last] = sharers.empty() ? std::pair{sharers.end(), sharers.end()}
                                       : sharers.equal_range(fd);
  if (first == last) {
    owner->loop_.ready |= sets;
    add_to_visit(owner);
    return;
  }
  std::vector<iochandle*> owners{owner};
  for (auto it = first; it != last; ++it) owners.push_back(it->second);
  std::sort(owners.begin(), owners.end(), [](const iochandle* a, const iochandle* b) {
    return a->loop_.order < b->loop_.order;
  });
  for (short set : {read_set, write_set, except_set}) {
    if (!(sets & set)) continue;
    auto asked = std::count_if(owners.begin(), owners.end(),
                               [set](const iochandle* h) { return (h->loop_.sets & set) != 0; });
    for (iochandle* h : owners) {
      if (asked-- <= 0) break;
      h->loop_.ready |= set;
    }
  }
  for (iochandle* h : owners)
    if (h->loop_.ready) add_to_visit(h);
}

// What the wait found, and the buffered input that counts as readable without it.
void selector::note_readiness(bool wait_failed) {
  if (wait_failed) return;
  for (const watch_set::ready_descriptor& r : ready) hand_out(r.fd, r.sets);
  for (iochandle* handle : visits)
    if (handle && handle->loop_.buffered) handle->loop_.ready |= read_set;
}

void selector::deliver() {
  sort_visits();
  for (std::size_t i = 0; i < visits.size(); ++i)
    if (iochandle* handle = visits[i]) visit(handle);
  visits.clear();
}

void selector::visit(iochandle* handle) {
  iochandle::loop_state& state = handle->loop_;
  state.visit_at = -1;
  state.buffered = false;
  const short sets = state.ready;
  state.ready = 0;
  if (!handle->is_valid()) {
    remove(handle);
    return;
  }
  const int result = handle->handle_events((sets & read_set) ? 1 : 0, (sets & write_set) ? 1 : 0,
                                           (sets & except_set) ? 1 : 0);
  // Queued before a removal, which may take the partner with it (and out of the queue).
  if (sets != 0 || result == -1) touch(handle->partner_handle());
  if (result == -1) {
    remove(handle);
    return;
  }
  if (sets != 0 || handle->every_pass()) queue(handle);
}

void selector::remove(iochandle* handle) {
  unlink(handle);
  release(handle);
}

// After a burst of connections has closed, or once the loop is idle after handles went: the
// loop's own tables shrink to what is left, and the heap returns its free pages to the system.
void selector::give_back_memory(bool idle) {
  const bool burst_gone = crowd - count() >= burst_closed && count() <= crowd / 2;
  if (!burst_gone && !(idle && gone_since_trim > 0)) return;
  crowd = count();
  gone_since_trim = 0;
  std::size_t used = owner_of.size();
  while (used > 0 && !owner_of[used - 1]) --used;
  owner_of.resize(used);
  owner_of.shrink_to_fit();
  if (sharers.empty()) sharers.rehash(0);
  queued.shrink_to_fit();
  visits.shrink_to_fit();
  ready.clear();
  ready.shrink_to_fit();
  watching.shrink();
  return_free_memory();
}

// A pass that ends before handing out events (a stop, an interrupted wait): its handles stay
// due for the next one.
void selector::keep_visits_for_later() {
  for (iochandle* handle : visits) {
    if (!handle) continue;
    handle->loop_.visit_at = -1;
    handle->loop_.buffered = false;
    handle->loop_.ready = 0;
    queue(handle);
  }
  visits.clear();
}

void selector::run() {
  enter();
  keep_freed_memory_for_reuse();
  last_tick = clock::now();
  for (;;) {
    if (count() == 0) {
      leave();
      return;
    }
    const bool tick_pass = tick_due();
    const bool deadline_pass = queue_due_deadlines();
    take_visits(tick_pass);
    // A tick pass does not sleep: the tick is now; nor does a pass with a deadline.
    bool ready_now = tick_pass || deadline_pass;
    ask_masks(ready_now);
    const int limit = wait_limit_ms(ready_now);
    leave();
    const int rc = watching.wait(ready, limit, &wake);
    const int error = rc == -1 ? errno : 0;
    enter();
    if (stop_flag.load()) {
      keep_visits_for_later();
      leave();
      return;
    }
    if (rc == -1 && error == EINTR) {
      keep_visits_for_later();
      if (tick_pass) last_tick = clock::time_point{};
      continue;
    }
    const bool idle = rc == 0 && visits.empty();
    note_readiness(rc == -1);
    deliver();
    give_back_memory(idle);
  }
}

}  // namespace zub
