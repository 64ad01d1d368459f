// The shared rendezvous listener on a real selector: who may connect, what the one expected
// peer receives, and when the listener gives up.
#include "protocols/rendezvous.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "iolib/eh.h"
#include "iolib/selector.h"
#include "platform/clock.h"
#include "tests/support/child_process.h"
#include "tests/support/sockets.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tunnel/simpledata.h"

namespace zub {
namespace {

using namespace test;

class test_rendezvous : public rendezvous {
 public:
  explicit test_rendezvous(const ehstub* creator)
      : ehstub(creator),
        sockettype("test rendezvous"),
        rendezvous(creator, nullptr, conid(0, 1, 0, 0), INADDR_LOOPBACK, INADDR_LOOPBACK) {}

 protected:
  pairsocket* make_data_end(int accepted) override {
    return new simpledata(this, session(), accepted, *this);
  }
  const char* expiry_text() const override { return "test accept timeout\n"; }
};

// A selector on its own thread whose reports go to a log file.
class rendezvous_test : public ::testing::Test {
 protected:
  void SetUp() override {
    log_fd_ = ::open(dir_.file("log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    sink_ = BIO_new_fd(log_fd_, BIO_CLOSE);
    handler_.set_bio(sink_);
  }

  void TearDown() override {
    if (thread_.joinable()) {
      loop_->stop();
      thread_.join();
    }
    loop_.reset();
    handler_.set_bio(nullptr);
    BIO_free(sink_);
    clock_use_system();
  }

  // A listener registered with the loop, holding `early` bytes that its partner read. Its
  // control connection is one this process made, so this process's user may connect.
  test_rendezvous* add_listener(const std::string& early = "") {
    auto* listener = new test_rendezvous(&reporter_);
    EXPECT_TRUE(listener->is_valid());
    listener->admit_user_of_peer(control_end());
    if (!early.empty()) {
      std::memcpy(listener->output().reserve(static_cast<int>(early.size())), early.data(),
                  early.size());
      listener->output().commit(static_cast<int>(early.size()));
    }
    loop_->link(listener);
    return listener;
  }

  void run() {
    loop_->set_timeout(1);
    thread_ = std::thread([this] {
      loop_->run();
      ended_ = true;
    });
  }

  std::string log() { return read_file(dir_.file("log")); }

  // How many connections the listener has turned away.
  int refusals() {
    const std::string text = log();
    int count = 0;
    for (std::size_t at = text.find("refused a connection"); at != std::string::npos;
         at = text.find("refused a connection", at + 1))
      ++count;
    return count;
  }

  // The agent's end of a control connection whose peer is a socket of this process.
  int control_end() {
    uint16_t port = 0;
    control_listener_ = loopback_listener(&port);
    control_peer_.fd = connect_loopback(port);
    control_.fd = ::accept(control_listener_.fd, nullptr, nullptr);
    EXPECT_GE(control_.fd, 0);
    return control_.fd;
  }

  temp_dir dir_;
  int log_fd_ = -1;
  BIO* sink_ = nullptr;
  ehbio handler_;
  ehstub reporter_{&handler_};
  std::unique_ptr<selector> loop_ = std::make_unique<selector>(&reporter_);
  std::thread thread_;
  std::atomic<bool> ended_{false};
  fd_guard control_listener_, control_peer_, control_;
};

TEST_F(rendezvous_test, StrangerGetsNothingAndTheExpectedPeerGetsTheEarlyBytes) {
  test_rendezvous* listener = add_listener("early bytes");
  const uint16_t port = listener->port();
  ASSERT_NE(port, 0);
  run();

  fd_guard stranger(connect_loopback_from(port, "127.0.0.2"));
  ASSERT_GE(stranger.fd, 0);
  EXPECT_EQ(recv_exact(stranger.fd, 1, 10), "");
  EXPECT_TRUE(wait_until([&] {
    return log().find("WAR test rendezvous refused a connection from 127.0.0.2:") !=
           std::string::npos;
  }));
  EXPECT_NE(log().find("only 127.0.0.1 may connect"), std::string::npos) << log();

  // The listener is still there for the peer it waits for.
  fd_guard expected(connect_loopback(port));
  ASSERT_GE(expected.fd, 0);
  EXPECT_EQ(recv_exact(expected.fd, 11, 10), "early bytes");
  // One accepted connection is all a rendezvous serves.
  EXPECT_TRUE(wait_until([&] {
    fd_guard late(connect_loopback(port));
    return late.fd < 0;
  }));
}

// The expected peer is on this computer, where every user shares its address: a socket of
// another user is refused like a stranger, and the listener waits on for its own user.
TEST_F(rendezvous_test, AnotherLocalUserIsRefusedAndTheControlUserGetsTheBytes) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can connect as another user";
  test_rendezvous* listener = add_listener("an upload");
  const uint16_t port = listener->port();
  ASSERT_NE(port, 0);
  run();

  const int other_user = run_in_child(
      [&] {
        fd_guard intruder(connect_loopback(port));
        if (intruder.fd < 0) return 2;
        if (!recv_exact(intruder.fd, 1, 10).empty()) return 3;  // it read the upload
        return peer_closed(intruder.fd, 10) ? 0 : 4;
      },
      true);
  EXPECT_EQ(other_user, 0);
  EXPECT_TRUE(wait_until([&] {
    return log().find("WAR test rendezvous refused a connection from 127.0.0.1:") !=
           std::string::npos;
  }));
  EXPECT_NE(log().find("only the user of the control connection's peer may connect"),
            std::string::npos)
      << log();

  fd_guard expected(connect_loopback(port));
  ASSERT_GE(expected.fd, 0);
  EXPECT_EQ(recv_exact(expected.fd, 9, 10), "an upload");
}

// Without a control connection to learn the user from, no local socket is admitted.
TEST_F(rendezvous_test, WithoutTheControlUserNoLocalConnectionIsAdmitted) {
  auto* listener = new test_rendezvous(&reporter_);
  ASSERT_TRUE(listener->is_valid());
  loop_->link(listener);
  const uint16_t port = listener->port();
  run();
  fd_guard local(connect_loopback(port));
  ASSERT_GE(local.fd, 0);
  EXPECT_TRUE(peer_closed(local.fd, 10));
  EXPECT_TRUE(wait_until([&] {
    return log().find("only the user of the control connection's peer may connect") !=
           std::string::npos;
  }));
  EXPECT_FALSE(ended_.load()) << "the listener waits on";
}

TEST_F(rendezvous_test, ADrainAskedForPassesToTheDataEnd) {
  test_rendezvous* listener = add_listener("last bytes of a transfer");
  // The partner went while these bytes waited: the listener stays only to deliver them.
  EXPECT_EQ(listener->drain_and_close(), 0);
  const uint16_t port = listener->port();
  run();
  fd_guard expected(connect_loopback(port));
  ASSERT_GE(expected.fd, 0);
  EXPECT_EQ(recv_exact(expected.fd, 24, 10), "last bytes of a transfer");
  EXPECT_TRUE(peer_closed(expected.fd, 10));
  EXPECT_TRUE(wait_until([&] { return ended_.load(); }));
}

TEST_F(rendezvous_test, WithoutAcceptTimeoutItGivesUpAfterTwoMinutes) {
  clock_fix_time(system_time{2030, 1, 1, 12, 0, 0, 0});
  const uint16_t port = add_listener()->port();
  run();
  clock_advance_fixed_time(default_wait_seconds - 1);
  // Strangers are turned away (closed at once) only by a listener that outlived the pass in
  // which it turned away the first and then checked its age. The first is logged in full, the
  // others are counted in one line at the listener's end: nobody fills the log by connecting
  // again and again.
  constexpr int strangers = 5;
  for (int stranger = 1; stranger <= strangers; ++stranger) {
    fd_guard turned_away(connect_loopback_from(port, "127.0.0.2"));
    ASSERT_GE(turned_away.fd, 0);
    EXPECT_TRUE(peer_closed(turned_away.fd, 10));
  }
  EXPECT_EQ(refusals(), 1) << log();
  EXPECT_FALSE(ended_.load()) << log();
  clock_advance_fixed_time(2);
  EXPECT_TRUE(wait_until([&] { return ended_.load(); }, 10.0));
  EXPECT_NE(log().find("test accept timeout"), std::string::npos) << log();
  EXPECT_NE(log().find("WAR test rendezvous refused " + std::to_string(strangers - 1) +
                       " more connections"),
            std::string::npos)
      << log();
}

}  // namespace
}  // namespace zub
