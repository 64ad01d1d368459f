#include "iolib/selector.h"

#include "iolib/iocsocket.h"
#include "iolib/rwbuf.h"
#include "sockets_support.h"

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace zub {
namespace {

using testing::fd_guard;
using testing::recording_eh;
using testing::watchdog;

class counting_selector : public selector {
 public:
  using selector::selector;
  void enter() override { ++enters; }
  void leave() override { ++leaves; }
  int enters = 0;
  int leaves = 0;
};

// A handle whose behaviour each test writes as a function of the flags it gets.
class scripted_handle : public iochandle {
 public:
  using events_fn = std::function<int(scripted_handle&, int, int, int)>;
  scripted_handle(const ehstub* creator, events_fn fn, int* deleted = nullptr)
      : ehstub(creator), iochandle(creator, -1), fn_(std::move(fn)), deleted_(deleted) {}
  ~scripted_handle() override {
    if (deleted_) ++*deleted_;
  }
  int handle_events(int r, int w, int e) override { return fn_(*this, r, w, e); }
  using validator::invalidate;

 private:
  events_fn fn_;
  int* deleted_;
};

TEST(Selector, EmptySelectorReturnsWithBalancedHooks) {
  recording_eh log;
  counting_selector s(&log);
  s.run();
  EXPECT_EQ(s.enters, 1);
  EXPECT_EQ(s.leaves, 1);
}

// With a tick of 0 every pass is a tick, on which every handle is visited.
TEST(Selector, OnATickOfZeroEveryHandleIsCalledEveryPassAndRemovalDeletes) {
  recording_eh log;
  counting_selector s(&log);
  s.set_timeout(0);
  int calls = 0, deleted = 0, flagged = 0;
  s.link(new scripted_handle(&log, [&](scripted_handle&, int r, int w, int e) {
    if (r || w || e) ++flagged;
    return ++calls == 3 ? -1 : 1;
  }, &deleted));
  watchdog guard(s, 30);
  s.run();
  EXPECT_FALSE(guard.fired());
  EXPECT_EQ(calls, 3) << "a handle that takes no part is still called on every tick";
  EXPECT_EQ(flagged, 0);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(s.count(), 0);
  EXPECT_EQ(s.enters, s.leaves);
}

TEST(Selector, ChangesDuringTheWalkAreSafe) {
  recording_eh log;
  selector s(&log);
  s.set_timeout(0);
  int victim_calls = 0, victim_deleted = 0, newcomer_calls = 0, invalid_deleted = 0,
      invalid_calls = 0;
  int pass = 0;
  scripted_handle* victim = nullptr;
  // The first handle deletes the second and registers a third in the first pass.
  s.link(new scripted_handle(&log, [&](scripted_handle& self, int, int, int) {
    ++pass;
    if (pass == 1) {
      delete victim;
      self.relationship<iochandle, selector>::partner(0)->link(
          new scripted_handle(&log, [&](scripted_handle&, int, int, int) {
            ++newcomer_calls;
            return 1;
          }));
      auto* invalid = new scripted_handle(&log, [&](scripted_handle&, int, int, int) {
        ++invalid_calls;
        return 1;
      }, &invalid_deleted);
      invalid->invalidate();
      s.link(invalid);
    }
    if (pass == 3) s.stop();
    return 1;
  }));
  victim = new scripted_handle(&log, [&](scripted_handle&, int, int, int) {
    ++victim_calls;
    return 1;
  }, &victim_deleted);
  s.link(victim);
  watchdog guard(s, 30);
  s.run();
  EXPECT_FALSE(guard.fired());
  EXPECT_EQ(victim_calls, 0) << "a handle deleted during the walk is skipped";
  EXPECT_EQ(victim_deleted, 1);
  EXPECT_EQ(newcomer_calls, pass - 1) << "a handle registered during the walk starts next pass";
  EXPECT_EQ(invalid_calls, 0) << "an invalid handle is removed without being called";
  EXPECT_EQ(invalid_deleted, 1);
  EXPECT_EQ(s.count(), 2);
}

// A client that connects, and records what the loop told it.
struct connect_outcome {
  int exception_seen = 0;
  int connected = 0;
  int deleted = 0;
};

class connecting_client : public iocsocket {
 public:
  connecting_client(const ehstub* creator, connect_outcome& out)
      : ehstub(creator), iocsocket(creator, AF_INET, SOCK_STREAM, 0), out_(out) {
    set_nonblocking(1);
  }
  ~connecting_client() override { ++out_.deleted; }
  int handle_events(int r, int w, int e) override {
    if (e) ++out_.exception_seen;
    const int base = iocsocket::handle_events(r, w, e);
    if (base != 0) return base;
    ++out_.connected;
    return -1;
  }

 private:
  connect_outcome& out_;
};

TEST(Selector, RefusedConnectArrivesAsExceptionAndRemovesTheSocket) {
  recording_eh log;
  uint16_t port = 0;
  fd_guard closed_port = testing::loopback_listener(&port, /*listening=*/false);
  selector s(&log);
  connect_outcome out;
  auto* client = new connecting_client(&log, out);
  iocinetaddr target = testing::loopback_address(&log, port);
  ASSERT_EQ(client->connect(target), 0);
  s.link(client);
  watchdog guard(s, 30);
  s.run();
  EXPECT_FALSE(guard.fired());
  EXPECT_EQ(out.exception_seen, 1);
  EXPECT_EQ(out.connected, 0);
  EXPECT_EQ(out.deleted, 1);
}

// The echo side of the many-handles test: a listener that accepts every client and an echo
// handle per connection, all in the same selector.
struct echo_state {
  int clients_done = 0;
  int clients_total = 0;
};

class echo_end : public iocsocket {
 public:
  echo_end(const ehstub* creator, int fd, echo_state& st)
      : ehstub(creator), iocsocket(creator, fd), buf_(creator), st_(st) {}
  int select_mask(int& r, int& w, int& e) override {
    r = 1;
    w = buf_.size() > 0;
    (void)e;
    return 1;
  }
  int handle_events(int r, int w, int e) override {
    if (st_.clients_done == st_.clients_total) return -1;
    if (const int base = iocsocket::handle_events(r, w, e)) return base;
    if (r && read_into(buf_, 2048) == -1) return -1;
    if (w && write_from(buf_) == -1) return -1;
    return 1;
  }

 private:
  rwbuf buf_;
  echo_state& st_;
};

class echo_listener : public iocsocket {
 public:
  echo_listener(const ehstub* creator, echo_state& st)
      : ehstub(creator), iocsocket(creator, AF_INET, SOCK_STREAM, 0), st_(st) {
    iocinetaddr any = testing::loopback_address(creator, 0);
    so_reuseaddr(1);
    bind(any);
    listen(512);
    set_nonblocking(1);
  }
  int select_mask(int& r, int&, int&) override {
    r = 1;
    return 1;
  }
  int handle_events(int r, int, int) override {
    if (st_.clients_done == st_.clients_total) return -1;
    if (!r) return 1;
    const int fd = accept();
    if (fd >= 0) relationship<iochandle, selector>::partner(0)->link(new echo_end(this, fd, st_));
    return 1;
  }

 private:
  echo_state& st_;
};

class echo_client : public iocsocket {
 public:
  echo_client(const ehstub* creator, echo_state& st, uint16_t port)
      : ehstub(creator), iocsocket(creator, AF_INET, SOCK_STREAM, 0), st_(st) {
    set_nonblocking(1);
    iocinetaddr target = testing::loopback_address(creator, port);
    connect(target);
  }
  int select_mask(int& r, int& w, int& e) override {
    if (const int base = iocsocket::select_mask(r, w, e)) return base;
    if (sent_)
      r = 1;
    else
      w = 1;
    return 1;
  }
  // A client that got its echo stays registered (and watched) until every client got
  // its own, so early handles keep their places in the watch.
  int handle_events(int r, int w, int e) override {
    if (st_.clients_done == st_.clients_total) return -1;
    if (const int base = iocsocket::handle_events(r, w, e)) return base;
    if (w && !sent_) sent_ = write("z", 1) == 1;
    if (r && !echoed_) {
      char c = 0;
      const int n = read(&c, 1);
      if (n == 1 && c == 'z') {
        echoed_ = true;
        if (++st_.clients_done == st_.clients_total) touch_everyone();
      }
      if (n < 0) return -1;
    }
    return 1;
  }

 private:
  // The end of the test changes what every handle wants without an event of theirs.
  void touch_everyone() {
    selector* loop = relationship<iochandle, selector>::partner(0);
    for (iterator<selector, iochandle> it(loop); it.valid(); it.next()) it.current()->touch();
  }

  echo_state& st_;
  bool sent_ = false;
  bool echoed_ = false;
};

TEST(Selector, ThreeHundredHandlesAllGetTheirEvents) {
  recording_eh log;
  selector s(&log);
  echo_state st;
  st.clients_total = 300;
  auto* listener = new echo_listener(&log, st);
  std::unique_ptr<iocinetaddr> local(listener->local_address());
  ASSERT_TRUE(local);
  s.link(listener);
  for (int i = 0; i < st.clients_total; ++i) s.link(new echo_client(&log, st, local->port()));
  watchdog guard(s, 60);
  s.run();
  EXPECT_FALSE(guard.fired()) << st.clients_done << " of 300 clients got their echo";
  EXPECT_EQ(st.clients_done, 300);
  EXPECT_TRUE(log.lines().empty()) << log.all();
}

// A handle that holds input its descriptor knows nothing of (records an SSL socket read
// ahead), gives one of them per readable pass, and leaves at its first pass without being
// readable. It reports what it saw through the two counters.
class buffering_handle : public iochandle {
 public:
  buffering_handle(const ehstub* creator, int fd, int buffered, bool wants_read, int* reads,
                   int* idle_passes)
      : ehstub(creator),
        iochandle(creator, fd),
        buffered_(buffered),
        wants_read_(wants_read),
        reads_(reads),
        idle_passes_(idle_passes) {}
  int select_mask(int& read, int& write, int& except) override {
    read = wants_read_ ? 1 : 0;
    write = except = 0;
    return 1;
  }
  int input_buffered() override { return buffered_ > 0 ? 1 : 0; }
  int handle_events(int readable, int, int) override {
    if (!readable) {
      ++*idle_passes_;
      return -1;
    }
    if (buffered_ > 0) --buffered_, ++*reads_;
    return buffered_ == 0 ? -1 : 0;
  }

 private:
  int buffered_;
  bool wants_read_;
  int* reads_;
  int* idle_passes_;
};

// While a handle that asks to read holds buffered input, the loop does not wait (nothing ever
// arrives on the descriptor, and the tick is long) and reports it readable; a handle that
// does not ask to read is not reported readable, however much it holds.
TEST(Selector, BufferedInputIsReadableAtOnceForAHandleThatReads) {
  struct buffered_case {
    bool wants_read;
    int tick;
    int reads;
    int idle_passes;
  } cases[] = {{true, 30, 3, 0}, {false, 0, 0, 1}};
  for (const buffered_case& c : cases) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    fd_guard peer(pair[1]);
    recording_eh log;
    counting_selector s(&log);
    s.set_timeout(c.tick);
    int reads = 0, idle_passes = 0;
    s.link(new buffering_handle(&log, pair[0], 3, c.wants_read, &reads, &idle_passes));
    watchdog guard(s, 60);
    s.run();
    EXPECT_FALSE(guard.fired());
    EXPECT_EQ(reads, c.reads) << "wants read: " << c.wants_read;
    EXPECT_EQ(idle_passes, c.idle_passes) << "wants read: " << c.wants_read;
  }
}

TEST(Selector, StopFromAnotherThreadEndsAnUnlimitedWait) {
  recording_eh log;
  counting_selector s(&log);
  // A listener nobody connects to: the loop waits without a limit.
  auto* idle = new iocsocket(&log, AF_INET, SOCK_STREAM, 0);
  iocinetaddr any = testing::loopback_address(&log, 0);
  ASSERT_EQ(idle->bind(any), 0);
  ASSERT_EQ(idle->listen(1), 0);
  s.link(idle);
  // The tick only bounds the test should the wake be lost; the stop must not wait for it.
  s.set_timeout(120);
  std::promise<void> returned;
  std::future<void> done = returned.get_future();
  std::thread loop([&] {
    s.run();
    returned.set_value();
  });
  s.stop();
  const bool in_time = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  loop.join();
  EXPECT_TRUE(in_time) << "run only returned when its tick ran out";
  EXPECT_TRUE(s.stopped());
  EXPECT_EQ(s.count(), 1) << "stop leaves the handles registered";
  EXPECT_EQ(s.enters, s.leaves);
}

// ---------------------------------------------------------------- which handles a pass visits

// A handle whose wishes, reactions and hooks each test writes, and which records what the
// loop asked of it: "m" for a select_mask, "e" plus the flags for a handle_events.
class probe : public iochandle {
 public:
  using mask_fn = std::function<int(int&, int&, int&)>;
  using events_fn = std::function<int(int, int, int)>;
  // `borrowed`: the descriptor belongs to someone else and stays open when the probe goes.
  probe(const ehstub* creator, int descriptor = -1, bool borrowed = false)
      : ehstub(creator), iochandle(creator, descriptor), borrowed_(borrowed) {}
  ~probe() override {
    if (borrowed_) fd = -1;
  }

  mask_fn mask = [](int&, int&, int&) { return 0; };
  events_fn events = [](int, int, int) { return 1; };
  iochandle* partner = nullptr;
  int wants_every_pass = 0;
  std::vector<std::string> trail;
  int calls = 0;

  int select_mask(int& r, int& w, int& e) override {
    trail.push_back("m");
    return mask(r, w, e);
  }
  int handle_events(int r, int w, int e) override {
    ++calls;
    trail.push_back(std::string("e") + (r ? "r" : "") + (w ? "w" : "") + (e ? "x" : ""));
    return events(r, w, e);
  }
  iochandle* partner_handle() override { return partner; }
  int every_pass() override { return wants_every_pass; }
  selector* loop() { return relationship<iochandle, selector>::partner(0); }

 private:
  bool borrowed_;
};

// Both ends of a socket pair, closed when the test ends.
struct socket_pair {
  fd_guard near, far;
  socket_pair() {
    int sv[2] = {-1, -1};
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
    near.fd = sv[0];
    far.fd = sv[1];
  }
};

// A probe that wants to write on an always writable socket, so every pass has it ready; it
// counts the passes and runs `on_pass` with the pass number.
probe* pacer(const ehstub* creator, socket_pair& pair, std::function<int(int)> on_pass) {
  auto* p = new probe(creator, pair.near.fd, true);
  p->mask = [](int&, int& w, int&) {
    w = 1;
    return 1;
  };
  p->events = [p, on_pass](int, int, int) { return on_pass(p->calls); };
  return p;
}

// An idle handle is visited once (when registered) however many passes others cause; a
// touched one in the pass after each touch, asked its mask first; one that wants every pass
// in each pass.
TEST(SelectorVisits, IdleTouchedAndEveryPassHandles) {
  recording_eh log;
  selector s(&log);
  socket_pair pair;
  probe* idle = new probe(&log);
  probe* touched = new probe(&log);
  probe* each = new probe(&log);
  each->wants_every_pass = 1;
  constexpr int passes = 20;
  s.link(pacer(&log, pair, [&](int pass) {
    if (pass == 5 || pass == 12) touched->touch();
    if (pass == passes) s.stop();
    return 1;
  }));
  for (probe* p : {idle, touched, each}) s.link(p);
  watchdog guard(s, 30);
  s.run();
  EXPECT_FALSE(guard.fired());
  EXPECT_EQ(idle->trail, (std::vector<std::string>{"m", "e"}));
  EXPECT_EQ(touched->trail, (std::vector<std::string>{"m", "e", "m", "e", "m", "e"}))
      << "registered, then once after each touch";
  EXPECT_EQ(each->calls, passes);
}

// A handle that asks for a visit at a time is visited then, though nothing else happens and
// the loop has no tick; a handle that goes takes its request with it.
TEST(SelectorVisits, AVisitAskedForATimeComesWithoutATick) {
  recording_eh log;
  selector s(&log);
  int visits = 0;
  auto* waiting = new scripted_handle(&log, [&](scripted_handle&, int, int, int) {
    return ++visits > 1 ? -1 : 1;
  });
  s.link(waiting);
  waiting->visit_after(std::chrono::hours(1));
  waiting->visit_after(std::chrono::milliseconds(50));
  int gone = 0;
  auto* leaving =
      new scripted_handle(&log, [](scripted_handle&, int, int, int) { return -1; }, &gone);
  s.link(leaving);
  leaving->visit_after(std::chrono::milliseconds(10));
  watchdog guard(s, 30);
  s.run();
  EXPECT_FALSE(guard.fired()) << "the visit asked for never came";
  EXPECT_EQ(visits, 2) << "registered, then at the time asked for";
  EXPECT_EQ(gone, 1);
}

// The pass numbers in which the touched probe ran: one after each touch.
TEST(SelectorVisits, TouchTakesEffectInTheNextPass) {
  recording_eh log;
  selector s(&log);
  socket_pair pair;
  int pass_now = 0;
  std::vector<int> seen;
  probe* touched = new probe(&log);
  touched->events = [&](int, int, int) {
    seen.push_back(pass_now);
    return 1;
  };
  s.link(pacer(&log, pair, [&](int pass) {
    pass_now = pass;
    if (pass == 3 || pass == 7) touched->touch();
    if (pass == 10) s.stop();
    return 1;
  }));
  s.link(touched);
  watchdog guard(s, 30);
  s.run();
  EXPECT_FALSE(guard.fired());
  EXPECT_EQ(seen, (std::vector<int>{1, 4, 8}));
}

// A reader that may read only while its partner holds nothing, and a writer that empties
// what the reader gave it when its socket is writable. The reader's own socket has data all
// along, but the reader stops asking for it while its partner is full: only the partner's
// events can make it ask again. Without that visit the reader would never read again.
TEST(SelectorVisits, PartnerThatFreesRoomMakesTheReaderReadAgain) {
  recording_eh log;
  selector s(&log);
  socket_pair input, output;
  constexpr int bytes = 5;
  ASSERT_EQ(write(input.far.fd, "abcde", bytes), bytes);
  int held = 0, read_count = 0, written = 0;
  auto* reader = new probe(&log, input.near.fd, true);
  auto* writer = new probe(&log, output.near.fd, true);
  reader->partner = writer;
  writer->partner = reader;
  reader->mask = [&](int& r, int&, int&) {
    r = held == 0;
    return 1;
  };
  reader->events = [&](int r, int, int) {
    char c;
    if (r && held == 0 && read(input.near.fd, &c, 1) == 1) ++held, ++read_count;
    if (read_count < bytes) return 1;
    writer->partner = nullptr;  // as a partner link is dissolved when its end goes
    return -1;
  };
  writer->mask = [&](int&, int& w, int&) {
    w = held > 0;
    return 1;
  };
  writer->events = [&](int, int w, int) {
    if (w && held > 0 && write(output.near.fd, "x", 1) == 1) --held, ++written;
    return written == bytes ? -1 : 1;
  };
  s.link(reader);
  s.link(writer);
  watchdog guard(s, 30);
  s.run();
  EXPECT_FALSE(guard.fired()) << "read " << read_count << " of " << bytes;
  EXPECT_EQ(written, bytes);
}

// Thousands of idle sockets with an idle limit, and a burst of passes caused by another
// handle: the idle ones are visited when registered and on the ticks, not in each pass, and
// the tick alone ends them.
TEST(SelectorVisits, TimeoutsFireOnTheTickWithThousandsOfIdleHandles) {
  recording_eh log;
  selector s(&log);
  s.set_timeout(1);
  constexpr int idle_count = 2000;
  std::vector<socket_pair> pairs(idle_count);
  std::vector<probe*> idle;
  int ended = 0, most_calls = 0;
  socket_pair pace;
  s.link(pacer(&log, pace, [](int pass) { return pass == 200 ? -1 : 1; }));
  for (socket_pair& pair : pairs) {
    auto* p = new probe(&log, pair.near.fd, true);
    p->mask = [](int& r, int&, int&) {
      r = 1;
      return 1;
    };
    p->events = [p, &ended, &most_calls](int r, int, int) {
      most_calls = std::max(most_calls, p->calls);
      if (r || p->idle_seconds() < 1) return 1;
      ++ended;
      return -1;
    };
    s.link(p);
  }
  watchdog guard(s, 60);
  s.run();
  EXPECT_FALSE(guard.fired()) << ended << " of " << idle_count << " timed out";
  EXPECT_EQ(ended, idle_count);
  EXPECT_LE(most_calls, 4) << "idle handles were visited outside the ticks";
}

// A handle closes its descriptor without the loop's knowledge and the number comes back at
// once with a new file for a new handle: the new handle must be watched, although the loop
// still has the number on record for the old one.
TEST(SelectorVisits, DescriptorNumberReusedByANewHandleIsWatched) {
  recording_eh log;
  selector s(&log);
  socket_pair old_pair, new_pair, pace;
  auto* old_end = new probe(&log, old_pair.near.release());
  old_end->mask = [](int& r, int&, int&) {
    r = 1;
    return 1;
  };
  bool got_it = false;
  s.link(old_end);
  s.link(pacer(&log, pace, [&](int pass) {
    if (pass != 2) return 1;
    const int number = old_end->get_fd();
    old_end->close();
    EXPECT_EQ(dup2(new_pair.near.fd, number), number);
    auto* new_end = new probe(&log, number);
    new_end->mask = [](int& r, int&, int&) {
      r = 1;
      return 1;
    };
    new_end->events = [&](int r, int, int) {
      if (!r) return 1;
      got_it = true;
      s.stop();
      return -1;
    };
    s.link(new_end);
    EXPECT_EQ(write(new_pair.far.fd, "!", 1), 1);
    return -1;
  }));
  watchdog guard(s, 20);
  s.run();
  EXPECT_FALSE(guard.fired());
  EXPECT_TRUE(got_it) << "the new handle never heard of its readable descriptor";
}

// Handles that share one descriptor: a ready set reaches as many of them as asked for it,
// one each, in registration order.
TEST(SelectorVisits, SharedDescriptorHandsEachSetToAsManyAsAskedForIt) {
  struct row {
    const char* name;
    bool first_asks, second_asks;
    const char* first_gets;
    const char* second_gets;
  } rows[] = {
      {"both ask", true, true, "er", "er"},
      {"only the second asks", false, true, "er", "e"},
      {"only the first asks", true, false, "er", "e"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    recording_eh log;
    selector s(&log);
    socket_pair pair;
    ASSERT_EQ(write(pair.far.fd, "?", 1), 1);
    probe* first = new probe(&log, pair.near.fd, true);
    probe* second = new probe(&log, pair.near.fd, true);
    auto asks = [](bool reads) {
      return [reads](int& r, int&, int&) {
        r = reads;
        return 1;
      };
    };
    first->mask = asks(c.first_asks);
    second->mask = asks(c.second_asks);
    std::string first_got, second_got;
    first->events = [&](int, int, int) {
      first_got = first->trail.back();
      return -1;
    };
    second->events = [&](int, int, int) {
      second_got = second->trail.back();
      return -1;
    };
    s.link(first);
    s.link(second);
    EXPECT_TRUE(testing::run_bounded(s, 20));
    EXPECT_EQ(first_got, c.first_gets);
    EXPECT_EQ(second_got, c.second_gets);
  }
}

// A socket whose peer hung up, watched only for exceptions: the hang-up fits no watched set,
// and must not wake the loop again and again.
TEST(SelectorVisits, HangUpOutsideTheWatchedSetsDoesNotKeepTheLoopAwake) {
  recording_eh log;
  counting_selector s(&log);
  socket_pair pair;
  pair.far.reset();
  auto* end = new probe(&log, pair.near.fd, true);
  end->mask = [](int&, int&, int& e) {
    e = 1;
    return 1;
  };
  s.link(end);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s.stop();
  });
  watchdog guard(s, 30);
  s.run();
  stopper.join();
  EXPECT_FALSE(guard.fired());
  EXPECT_LT(s.enters, 10) << "the loop kept waking for the hang-up";
  EXPECT_EQ(end->trail, (std::vector<std::string>{"m", "e"}));
}

}  // namespace
}  // namespace zub
