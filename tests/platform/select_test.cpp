#include "platform/select.h"
#include "tests/support/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>

namespace zub {
namespace {

// A generous bound so a broken wait fails the test instead of hanging it.
const timeval kBound{60, 0};

using test::fd_guard;
using test::loopback;

fd_guard start_connect(uint16_t port) {
  fd_guard c(::socket(AF_INET, SOCK_STREAM, 0));
  ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) | O_NONBLOCK);
  sockaddr_in a = loopback(port);
  int rc = ::connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  EXPECT_TRUE(rc == 0 || errno == EINPROGRESS);
  return c;
}

TEST(Select, TimeoutWithEmptySetsReturnsZero) {
  fd_list r, w, e;
  timeval zero{0, 0};
  EXPECT_EQ(select(0, &r, &w, &e, &zero), 0);
}

TEST(Select, DuplicatesAreKeptSoEachOwnerTakesOne) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  fd_guard a(sv[0]), b(sv[1]);
  ASSERT_EQ(::write(b.fd, "x", 1), 1);
  fd_list r, w, e;
  r.add(a.fd);
  r.add(a.fd);
  r.add(b.fd);  // nothing to read on b
  EXPECT_EQ(select(0, &r, &w, &e, &kBound), 2);
  EXPECT_EQ(r.count(), 2u);
  EXPECT_TRUE(r.take(a.fd));
  EXPECT_TRUE(r.take(a.fd));
  EXPECT_FALSE(r.take(a.fd));
  EXPECT_FALSE(r.contains(b.fd));
}

TEST(Select, OrderlyCloseIsReadable) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  fd_guard a(sv[0]);
  ::close(sv[1]);
  fd_list r, w, e;
  r.add(a.fd);
  EXPECT_EQ(select(0, &r, &w, &e, &kBound), 1);
  EXPECT_TRUE(r.contains(a.fd));
}

// The two ends of a non-blocking connect, as the event loop watches them (write + except).
TEST(Select, ConnectOutcomeSplitsBetweenWriteAndExceptionSets) {
  struct row {
    const char* name;
    bool listening;
    bool want_write;
    bool want_except;
  } rows[] = {
      {"accepted connect is writable only", true, true, false},
      {"refused connect is an exception only", false, false, true},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    uint16_t port = 0;
    fd_guard server = test::loopback_listener(&port, c.listening);
    fd_guard client = start_connect(port);
    fd_list r, w, e;
    w.add(client.fd);
    e.add(client.fd);
    EXPECT_EQ(select(0, &r, &w, &e, &kBound), 1);
    EXPECT_EQ(w.contains(client.fd), c.want_write);
    EXPECT_EQ(e.contains(client.fd), c.want_except);
  }
}

// Urgent data on a connection: the receiving end watches read and exceptions, as the tunnel
// ends do. A socket that takes urgent data inline reads it like any other byte, so it must
// not look like an exception (which would end the connection); one that does not still
// sees the exception.
TEST(Select, UrgentDataIsAnExceptionOnlyWithoutInlineDelivery) {
  struct row {
    const char* name;
    int oobinline;
    bool want_read;
    bool want_except;
  } rows[] = {
      {"inline urgent data is plain readable data", 1, true, false},
      {"urgent data out of line is an exception", 0, false, true},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    uint16_t port = 0;
    fd_guard listener = test::loopback_listener(&port);
    fd_guard client = start_connect(port);
    fd_guard served(::accept(listener.fd, nullptr, nullptr));
    ASSERT_GE(served.fd, 0);
    ASSERT_EQ(::setsockopt(served.fd, SOL_SOCKET, SO_OOBINLINE, &c.oobinline,
                           sizeof c.oobinline),
              0);
    fd_list cw, ce, cr;
    cw.add(client.fd);
    ASSERT_EQ(select(0, &cr, &cw, &ce, &kBound), 1);  // the client's connect completed
    ASSERT_EQ(::send(client.fd, "!", 1, MSG_OOB), 1);
    fd_list r, w, e;
    r.add(served.fd);
    e.add(served.fd);
    EXPECT_GE(select(0, &r, &w, &e, &kBound), 1);
    EXPECT_EQ(r.contains(served.fd), c.want_read);
    EXPECT_EQ(e.contains(served.fd), c.want_except);
  }
}

TEST(Select, HighDescriptorNumbersAndLargeSets) {
  // Hundreds of descriptors, some numbered far beyond what an fd_set bitmap holds.
  std::vector<fd_guard> readers, writers;
  for (int i = 0; i < 300; ++i) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    readers.emplace_back(sv[0]);
    writers.emplace_back(sv[1]);
  }
  int high = ::fcntl(readers[0].fd, F_DUPFD, 4000);
  ASSERT_GE(high, 4000);
  readers.emplace_back(high);
  for (auto& w : writers) ASSERT_EQ(::write(w.fd, "x", 1), 1);
  fd_list r, w, e;
  for (auto& rd : readers) r.add(rd.fd);
  EXPECT_EQ(select(0, &r, &w, &e, &kBound), 301);
  for (auto& rd : readers) EXPECT_TRUE(r.contains(rd.fd));
}

TEST(Select, ClosedDescriptorFailsWithEbadfAndEmptiesSets) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  fd_guard keep(sv[1]);
  ::close(sv[0]);
  fd_list r, w, e;
  r.add(sv[0]);
  w.add(keep.fd);
  errno = 0;
  EXPECT_EQ(select(0, &r, &w, &e, &kBound), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(r.count() + w.count() + e.count(), 0u);
}

TEST(Select, NegativeDescriptorsAreIgnored) {
  fd_list r, w, e;
  r.add(-1);
  timeval zero{0, 0};
  EXPECT_EQ(select(0, &r, &w, &e, &zero), 0);
  EXPECT_EQ(r.count(), 0u);
}

TEST(SelectWake, WakeFromAnotherThreadEndsAnUnlimitedWait) {
  select_wake wake;
  ASSERT_TRUE(wake.ok());
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  fd_guard a(sv[0]), b(sv[1]);
  fd_list r, w, e;
  r.add(a.fd);  // never becomes readable
  std::thread waker([&] { wake.wake(); });
  EXPECT_EQ(select(0, &r, &w, &e, nullptr, &wake), 0);
  waker.join();
  EXPECT_EQ(r.count(), 0u);
  EXPECT_FALSE(wake.drain()) << "select consumes the wake it returned for";
}

TEST(SelectWake, WakeBeforeTheWaitIsNotLost) {
  select_wake wake;
  wake.wake();
  wake.wake();
  fd_list r, w, e;
  EXPECT_EQ(select(0, &r, &w, &e, &kBound, &wake), 0);
  timeval zero{0, 0};
  EXPECT_EQ(select(0, &r, &w, &e, &zero, &wake), 0);
  EXPECT_FALSE(wake.drain());
}

// ---------------------------------------------------------------- the epoll-backed watch

constexpr int kBoundMs = 60000;

// What one wait found for one descriptor (0 when it was not reported).
short ready_sets_of(watch_set& watch, int fd, int timeout_ms = kBoundMs) {
  std::vector<watch_set::ready_descriptor> ready;
  watch.wait(ready, timeout_ms);
  for (const auto& r : ready)
    if (r.fd == fd) return r.sets;
  return 0;
}

// The watch reports by the rules of select: a closed peer is readable, a connect's outcome
// splits between the write and the exception set.
TEST(WatchSet, ReportsWhatSelectReports) {
  constexpr short R = watch_set::read_set, W = watch_set::write_set, X = watch_set::except_set;
  struct row {
    const char* name;
    int kind;  // 0: socket pair whose peer closed, 1: accepted connect, 2: refused connect
    short watched;
    short expected;
  } rows[] = {
      {"orderly close is readable", 0, R | X, R},
      {"accepted connect is writable only", 1, W | X, W},
      {"refused connect is an exception only", 2, W | X, X},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    watch_set watch;
    ASSERT_TRUE(watch.ok());
    fd_guard subject, other;
    if (c.kind == 0) {
      int sv[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      subject.fd = sv[0];
      ::close(sv[1]);
    } else {
      uint16_t port = 0;
      other = test::loopback_listener(&port, c.kind == 1);
      subject = start_connect(port);
    }
    ASSERT_EQ(watch.watch(subject.fd, c.watched), 0);
    EXPECT_EQ(ready_sets_of(watch, subject.fd), c.expected);
  }
}

TEST(WatchSet, StaysWatchedUntilToldOtherwise) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  fd_guard a(sv[0]), b(sv[1]);
  watch_set watch;
  ASSERT_EQ(watch.watch(a.fd, watch_set::read_set), 0);
  ASSERT_EQ(::write(b.fd, "x", 1), 1);
  EXPECT_EQ(ready_sets_of(watch, a.fd), watch_set::read_set);
  EXPECT_EQ(ready_sets_of(watch, a.fd), watch_set::read_set) << "still ready, still reported";
  ASSERT_EQ(watch.watch(a.fd, 0), 0);
  EXPECT_EQ(watch.watched(a.fd), 0);
  EXPECT_EQ(ready_sets_of(watch, a.fd, 0), 0);
}

// A descriptor closed and forgotten; its number comes back with another file, which is
// watched as a new one.
TEST(WatchSet, ForgottenNumberIsWatchedAfreshWithItsNewFile) {
  int first[2], second[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, first), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, second), 0);
  fd_guard first_peer(first[1]), second_near(second[0]), second_peer(second[1]);
  const int number = first[0];
  watch_set watch;
  ASSERT_EQ(watch.watch(number, watch_set::read_set), 0);
  ::close(number);
  watch.forget(number);
  ASSERT_EQ(::dup2(second_near.fd, number), number);
  fd_guard reused(number);
  ASSERT_EQ(watch.watch(number, watch_set::read_set), 0);
  ASSERT_EQ(::write(second_peer.fd, "x", 1), 1);
  EXPECT_EQ(ready_sets_of(watch, number), watch_set::read_set);
}

// epoll cannot watch a regular file; select finds one always ready, and so does the watch.
TEST(WatchSet, RegularFileIsReadyAtEveryWait) {
  char path[] = "/tmp/zub-watch-XXXXXX";
  fd_guard file(::mkstemp(path));
  ASSERT_GE(file.fd, 0);
  ::unlink(path);
  watch_set watch;
  ASSERT_EQ(watch.watch(file.fd, watch_set::read_set | watch_set::write_set), 0);
  EXPECT_EQ(ready_sets_of(watch, file.fd), watch_set::read_set | watch_set::write_set);
  EXPECT_EQ(ready_sets_of(watch, file.fd), watch_set::read_set | watch_set::write_set);
  ASSERT_EQ(watch.watch(file.fd, 0), 0);
  EXPECT_EQ(ready_sets_of(watch, file.fd, 0), 0);
}

TEST(WatchSet, WakeFromAnotherThreadEndsAnUnlimitedWait) {
  select_wake wake;
  watch_set watch;
  std::vector<watch_set::ready_descriptor> ready;
  std::thread waker([&] { wake.wake(); });
  EXPECT_EQ(watch.wait(ready, -1, &wake), 0);
  waker.join();
  EXPECT_FALSE(wake.drain()) << "the wait consumes the wake it returned for";
}

}  // namespace
}  // namespace zub
