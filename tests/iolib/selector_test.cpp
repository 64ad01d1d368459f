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

TEST(Selector, EveryHandleIsCalledEveryPassAndRemovalDeletes) {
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
  EXPECT_EQ(calls, 3) << "a handle that takes no part is still called every pass";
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
  // its own, so early handles keep their places in the descriptor sets.
  int handle_events(int r, int w, int e) override {
    if (st_.clients_done == st_.clients_total) return -1;
    if (const int base = iocsocket::handle_events(r, w, e)) return base;
    if (w && !sent_) sent_ = write("z", 1) == 1;
    if (r && !echoed_) {
      char c = 0;
      const int n = read(&c, 1);
      if (n == 1 && c == 'z') {
        echoed_ = true;
        ++st_.clients_done;
      }
      if (n < 0) return -1;
    }
    return 1;
  }

 private:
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

}  // namespace
}  // namespace zub
