/*
 * Drives iocsocket over real loopback TCP connections, in one thread, and checks results, byte
 * counts and reported lines. Tests of data transfer start from a connected_pair, where the wrapped
 * end does not block and the peer is a plain descriptor; the others make their own sockets. A read
 * that would block returns 0, and one at the end of the stream or on a closed socket returns -1.
 * Reports go to a recording_eh, which is declared before the socket that uses it.
 */
#include "iolib/iocsocket.h"

#include "iolib/progclock.h"
#include "iolib/rwbuf.h"
#include "sockets_support.h"

#include <fcntl.h>
#include <poll.h>

#include <cstring>
#include <functional>
#include <memory>

namespace zub {
namespace {

using testing::fd_guard;
using testing::recording_eh;

// A connected pair: `ours` wrapped in a non-blocking iocsocket, `peer` a plain blocking one.
struct connected_pair {
  // Members go in reverse order, so ours is destroyed first, while the log it reports to still
  // exists.
  recording_eh log;
  fd_guard listener;
  fd_guard peer;
  std::unique_ptr<iocsocket> ours;

  connected_pair() {
    uint16_t port = 0;
    listener = testing::loopback_listener(&port);
    fd_guard client = testing::connect_loopback(port);
    // The connect has already completed into the listener's backlog, so the accept finds it
    // waiting and no second thread is needed.
    peer = fd_guard(::accept(listener.fd, nullptr, nullptr));
    testing::set_receive_bound(peer.fd, 30);
    ours = std::make_unique<iocsocket>(&log, client.release());
    EXPECT_EQ(ours->set_nonblocking(1), 0);
  }
};

TEST(IocSocket, ReadIntoAddsToTheBufferAndOrderlyCloseReadsMinusOne) {
  connected_pair p;
  rwbuf buffer(&p.log);
  EXPECT_EQ(p.ours->read_into(buffer, 2048), 0) << "nothing there yet: would block";
  EXPECT_EQ(buffer.size(), 0);

  ASSERT_TRUE(testing::send_all(p.peer.fd, std::string(100, 'a')));
  // The result is 0 here as well as for the empty read above, so only the buffer's size or
  // bytes_read() tells whether data came.
  EXPECT_EQ(p.ours->read_into(buffer, 2048), 0);
  EXPECT_EQ(buffer.size(), 100);
  EXPECT_EQ(p.ours->bytes_read(), 100);

  p.peer.reset();
  char byte;
  EXPECT_EQ(p.ours->read(&byte, 1), -1) << "end of stream is -1, not 0";
  EXPECT_EQ(p.ours->read_into(buffer, 2048), -1);
  EXPECT_EQ(buffer.size(), 100);
  EXPECT_TRUE(p.log.lines().empty()) << p.log.all();
}

// A socket told to reset on close ends its connection with a reset, which the peer reads as
// an error rather than as the end of a complete stream; a plain close stays a clean end.
TEST(IocSocket, ResetOnCloseReachesThePeerAsAResetAndAPlainCloseAsAnEnd) {
  for (const bool reset : {false, true}) {
    connected_pair p;
    if (reset) {
      EXPECT_EQ(p.ours->reset_on_close(), 0);
    }
    p.ours->close();
    char byte;
    // Cleared so that an old ECONNRESET cannot pass for the result of this recv.
    errno = 0;
    const ssize_t n = ::recv(p.peer.fd, &byte, 1, 0);
    if (reset) {
      EXPECT_EQ(n, -1);
      EXPECT_EQ(errno, ECONNRESET);
    } else {
      EXPECT_EQ(n, 0) << "a clean end of stream";
    }
    EXPECT_TRUE(p.log.lines().empty()) << p.log.all();
  }
  recording_eh log;
  iocsocket closed(&log, -1);
  EXPECT_EQ(closed.reset_on_close(), -1);
}

TEST(IocSocket, WriteFromConsumesWhatWasSent) {
  connected_pair p;
  rwbuf buffer(&p.log);
  EXPECT_EQ(p.ours->write_from(buffer), 0) << "empty buffer: nothing to do";
  EXPECT_EQ(p.ours->bytes_written(), 0);

  const char text[] = "hello, peer";
  // reserve gives the room and commit makes the bytes count. The length is 11 because the
  // terminator, the twelfth byte of text, is not sent.
  std::memcpy(buffer.reserve(11), text, 11);
  buffer.commit(11);
  EXPECT_EQ(p.ours->write_from(buffer), 0);
  EXPECT_EQ(buffer.size(), 0);
  EXPECT_EQ(p.ours->bytes_written(), 11);
  char got[11];
  ASSERT_EQ(::recv(p.peer.fd, got, sizeof got, MSG_WAITALL), 11);
  EXPECT_EQ(std::string(got, 11), "hello, peer");
}

TEST(IocSocket, ReadOnUnconnectedSocketCountsAsWouldBlock) {
  recording_eh log;
  iocsocket s(&log, AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s.get_fd(), 0);
  s.set_nonblocking(1);
  char byte;
  EXPECT_EQ(s.read(&byte, 1), 0) << "WSAENOTCONN is a would-block condition";
  EXPECT_TRUE(log.lines().empty()) << log.all();
}

TEST(IocSocket, OperationsOnClosedSocketReportAndFail) {
  recording_eh log;
  iocsocket s(&log, AF_INET, SOCK_STREAM, 0);
  s.close();
  s.close();  // harmless twice
  iocinetaddr any = testing::loopback_address(&log, 1);
  char byte = 0;
  // The calls return different types, so each lambda brings its own to long; for the address
  // queries a null pointer is turned into -1.
  struct row {
    const char* text;
    std::function<long()> call;
    long result;
  } rows[] = {
      {"tried read on closed socket\n", [&] { return s.read(&byte, 1); }, -1},
      {"tried write on closed socket\n", [&] { return s.write(&byte, 1); }, -1},
      {"tried connect on closed socket\n", [&] { return s.connect(any); }, -1},
      {"tried bind on closed socket\n", [&] { return s.bind(any); }, -1},
      {"tried listen on closed socket\n", [&] { return s.listen(5); }, -1},
      {"tried accept on closed socket\n", [&] { return s.accept(); }, -1},
      {"tried getopt/setopt on closed socket\n", [&] { return s.so_keepalive(); }, -1},
      {"tried ioctl on closed socket\n", [&] { return s.set_nonblocking(1); }, -1},
      {"tried reconnect on closed or unconnected socket\n", [&] { return s.finish_connect(); },
       -1},
      {"tried getsockname on closed socket\n",
       [&] { return s.local_address() == nullptr ? -1L : 0L; }, -1},
      {"tried getpeername on closed socket\n",
       [&] { return s.peer_address() == nullptr ? -1L : 0L; }, -1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    log.clear();
    EXPECT_EQ(r.call(), r.result);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], r.text);
  }
}

TEST(IocSocket, ConnectWhileConnectingIsRefusedButNotFatal) {
  recording_eh log;
  uint16_t port = 0;
  fd_guard listener = testing::loopback_listener(&port);
  iocsocket s(&log, AF_INET, SOCK_STREAM, 0);
  s.set_nonblocking(1);
  iocinetaddr target = testing::loopback_address(&log, port);
  // A non-blocking connect returns 0 while still in progress, so connecting() has to be asked.
  // Loopback may finish at once, and then there is no such state to test.
  ASSERT_EQ(s.connect(target), 0);
  if (!s.connecting()) GTEST_SKIP() << "the connect completed at once";
  EXPECT_EQ(s.busy(), 1);
  int r = 0, w = 0, e = 0;
  // While connecting, the socket asks for write and exception events, since one of these tells how
  // the connect ended. There is nothing to read yet.
  EXPECT_EQ(s.select_mask(r, w, e), 1);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(e, 1);
  char byte;
  // These calls report but return 0, not -1, so a caller does not take the connection for dead.
  EXPECT_EQ(s.read(&byte, 1), 0);
  EXPECT_EQ(s.write(&byte, 1), 0);
  EXPECT_EQ(s.connect(target), 0);
  EXPECT_TRUE(log.saw("tried read on connecting socket\n"));
  EXPECT_TRUE(log.saw("tried write on connecting socket\n"));
  EXPECT_TRUE(log.saw("tried connect on connecting socket\n"));
}

TEST(IocSocket, SocketFailuresAreReportedWithTheirErrorCode) {
  recording_eh log;
  uint16_t port = 0;
  fd_guard taken = testing::loopback_listener(&port);
  iocsocket s(&log, AF_INET, SOCK_STREAM, 0);
  iocinetaddr busy_address = testing::loopback_address(&log, port);
  EXPECT_NE(s.bind(busy_address), 0);
  // The address names the listener that failed.
  EXPECT_TRUE(log.saw("unable to bind 127.0.0.1:" + std::to_string(port) + ":10048:"))
      << log.all();
}

// A connect that fails ends with one line naming its target and the reason, whichever way
// the loop learns of it: as an exception (how the loop reports it) or as a write event.
TEST(IocSocket, RefusedConnectIsReportedWithItsTargetAndReason) {
  struct delivery {
    const char* name;
    int writable, exception;
  };
  for (const delivery d : {delivery{"exception", 0, 1}, delivery{"write event", 1, 0}}) {
    SCOPED_TRACE(d.name);
    recording_eh log;
    uint16_t port = 0;
    // closed_port holds the port for the whole pass, so that no other program can listen there.
    fd_guard closed_port = testing::loopback_listener(&port, false);
    iocsocket s(&log, AF_INET, SOCK_STREAM, 0);
    s.set_nonblocking(1);
    iocinetaddr target = testing::loopback_address(&log, port);
    const std::string line = "unable to connect to 127.0.0.1:" + std::to_string(port) + ":10061:";
    // A loopback connect may be refused at once; the line has to be there already and no event
    // will follow.
    if (s.connect(target) == -1) {
      EXPECT_TRUE(log.saw(line)) << log.all();
      continue;
    }
    ASSERT_TRUE(s.connecting());
    // poll only waits until the connect has ended, up to 20 seconds. The flags passed on come from
    // the row, not from poll, so both ways are tried whatever the system reports.
    pollfd p{s.get_fd(), POLLOUT, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1);
    EXPECT_EQ(s.handle_events(0, d.writable, d.exception), -1);
    EXPECT_FALSE(s.connecting());
    EXPECT_TRUE(log.saw(line)) << log.all();
  }
}

TEST(IocSocket, OptionsAddressesAndAccept) {
  recording_eh log;
  iocsocket listener(&log, AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(listener.so_reuseaddr(1), 0);
  EXPECT_EQ(listener.so_reuseaddr(), 1) << "-1 always reads the option";
  EXPECT_GT(listener.so_rcvbuf(), 0);
  // Port 0 lets the system choose, and local_address() then tells the port. The caller owns the
  // address it returns.
  iocinetaddr any = testing::loopback_address(&log, 0);
  ASSERT_EQ(listener.bind(any), 0);
  ASSERT_EQ(listener.listen(10), 0);
  ASSERT_EQ(listener.set_nonblocking(1), 0);
  std::unique_ptr<iocinetaddr> local(listener.local_address());
  ASSERT_TRUE(local);
  const uint16_t port = local->port();
  EXPECT_EQ(local->text(), "127.0.0.1:" + std::to_string(port));

  EXPECT_LT(listener.accept(), 0) << "no client yet: would block";
  log.clear();
  fd_guard client = testing::connect_loopback(port);
  fd_guard accepted(listener.accept());
  ASSERT_GE(accepted.fd, 0);
  // On Linux accept() does not pass O_NONBLOCK on, so iocsocket has to set it on the new
  // descriptor itself.
  EXPECT_TRUE(::fcntl(accepted.fd, F_GETFL) & O_NONBLOCK)
      << "an accepted socket takes the listener's non-blocking mode";

  // Age and idle time are whole seconds of the program clock: bounded by that clock's own
  // seconds around the socket's life here, however the test is scheduled.
  const clock_count made_after = zub::time(nullptr);
  iocsocket wrapped(&log, accepted.release());
  std::unique_ptr<iocinetaddr> peer(wrapped.peer_address());
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->port(), testing::local_port(client.fd));
  EXPECT_EQ(wrapped.tcp_nodelay(1), 0);
  EXPECT_EQ(wrapped.tcp_nodelay(), 1);
  const long age = wrapped.age(), idle = wrapped.idle_seconds();
  const clock_count asked_before = zub::time(nullptr);
  EXPECT_GE(age, 0);
  // If the clock read 100 before the socket was made and 102 after the questions, an age of 0, 1
  // or 2 passes. Idle time counts from the last activity, which cannot be older than the socket.
  EXPECT_LE(age, asked_before - made_after);
  EXPECT_GE(idle, 0);
  EXPECT_LE(idle, age);
}

}  // namespace
}  // namespace zub
