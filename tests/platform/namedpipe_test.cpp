#include "platform/namedpipe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "tests/platform/temp_root.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace zub {
namespace {

// True while the thread of this process sits in poll (its first word in /proc is the number
// of the system call it waits in).
bool waits_in_poll(pid_t thread) {
  std::istringstream call(
      test::read_file("/proc/self/task/" + std::to_string(thread) + "/syscall"));
  long number = -1;
  if (!(call >> number)) return false;
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

using NamedPipe = testing::temp_root_test;

TEST(PipeName, LocalPrefixIsStripped) {
  EXPECT_EQ(pipe_short_name("\\\\.\\pipe\\ftp1"), "ftp1");
  EXPECT_EQ(pipe_short_name("ftp1"), "ftp1");
  EXPECT_EQ(pipe_short_name("\\\\.\\pipe\\a\\b"), "a\\b");
}

TEST_F(NamedPipe, ServerAnswersEveryReaderInTurn) {
  pipe_server server;
  ASSERT_EQ(server.create("\\\\.\\pipe\\session one"), ERROR_SUCCESS);
  struct stat st {};
  ASSERT_EQ(::stat(server.socket_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(server.socket_path(), path("run/pipe/session one"));

  std::thread serve([&] {
    for (int i = 0; i < 3; ++i) {
      pipe_connection client;
      if (server.connect(client) != ERROR_SUCCESS) return;
      client.write("row " + std::to_string(i) + "\n");
      client.disconnect();
    }
  });
  for (int i = 0; i < 3; ++i) {
    pipe_connection conn;
    ASSERT_EQ(pipe_open("\\\\.\\pipe\\session one", 3000, conn), ERROR_SUCCESS);
    std::string text;
    EXPECT_EQ(conn.read_to_end(text), ERROR_SUCCESS);
    EXPECT_EQ(text, "row " + std::to_string(i) + "\n");
  }
  serve.join();
}

TEST_F(NamedPipe, NoServerMeansFileNotFound) {
  pipe_connection conn;
  EXPECT_EQ(pipe_open("absent", 100, conn), ERROR_FILE_NOT_FOUND);
  {
    pipe_server gone;
    ASSERT_EQ(gone.create("left"), ERROR_SUCCESS);
  }  // closed: its name is gone with it
  EXPECT_EQ(pipe_open("left", 100, conn), ERROR_FILE_NOT_FOUND);
  pipe_server unnamed;
  EXPECT_EQ(unnamed.create(""), ERROR_INVALID_NAME);
}

TEST_F(NamedPipe, BusyPipeIsRetriedForTheWaitThenReportedBusy) {
  pipe_server server;
  ASSERT_EQ(server.create("busy"), ERROR_SUCCESS);
  // The server is not connecting: one client waits in the queue, the next finds it busy.
  pipe_connection first, second;
  ASSERT_EQ(pipe_open("busy", 1000, first), ERROR_SUCCESS);
  EXPECT_EQ(pipe_open("busy", 200, second), ERROR_PIPE_BUSY);
  EXPECT_FALSE(second.connected());

  // Once the server takes the first client, the second one gets in while it retries.
  std::thread serve([&] {
    for (int i = 0; i < 2; ++i) {
      pipe_connection client;
      if (server.connect(client) != ERROR_SUCCESS) return;
      client.write("served\n");
    }
  });
  std::string text;
  EXPECT_EQ(first.read_to_end(text), ERROR_SUCCESS);
  EXPECT_EQ(text, "served\n");
  ASSERT_EQ(pipe_open("busy", 10000, second), ERROR_SUCCESS);
  EXPECT_EQ(second.read_to_end(text), ERROR_SUCCESS);
  EXPECT_EQ(text, "served\n");
  serve.join();
}

TEST_F(NamedPipe, SecondServerOfTheSameNameIsRefusedButAStaleOneIsReplaced) {
  pipe_server first;
  ASSERT_EQ(first.create("one"), ERROR_SUCCESS);
  pipe_server second;
  EXPECT_EQ(second.create("one"), ERROR_PIPE_BUSY);

  // A socket file left by a process that died is taken over.
  pid_t pid = ::fork();
  if (pid == 0) {
    pipe_server left;
    left.create("stale");
    ::_exit(0);  // no clean-up: the file stays
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(std::filesystem::exists(path("run/pipe/stale")));
  pipe_server successor;
  EXPECT_EQ(successor.create("stale"), ERROR_SUCCESS);
}

TEST_F(NamedPipe, CloseEndsAPendingConnect) {
  pipe_server server;
  ASSERT_EQ(server.create("closing"), ERROR_SUCCESS);
  DWORD result = ERROR_SUCCESS;
  std::atomic<pid_t> waiter_id{0};
  std::thread waiter([&] {
    waiter_id = ::gettid();
    pipe_connection client;
    result = server.connect(client);
  });
  // The close must come while the connect waits, not before it began.
  EXPECT_TRUE(test::wait_until([&] { return waiter_id != 0 && waits_in_poll(waiter_id); }))
      << "the connect never waited for a client";
  server.close();
  waiter.join();
  EXPECT_EQ(result, ERROR_OPERATION_ABORTED);
  pipe_connection conn;
  EXPECT_EQ(pipe_open("closing", 100, conn), ERROR_FILE_NOT_FOUND);
}

TEST_F(NamedPipe, ReaderThatDoesNotReadCannotHangTheWriter) {
  pipe_server server;
  pipe_server::options opts;
  opts.timeout_ms = 200;
  ASSERT_EQ(server.create("slow", opts), ERROR_SUCCESS);
  pipe_connection reader;
  ASSERT_EQ(pipe_open("slow", 1000, reader), ERROR_SUCCESS);
  pipe_connection client;
  ASSERT_EQ(server.connect(client), ERROR_SUCCESS);
  std::string big(16 << 20, 'x');  // far more than the socket buffers hold
  EXPECT_EQ(client.write(big), ERROR_SEM_TIMEOUT);
  client.disconnect();
  reader.disconnect();
  // And a reader whose writer says nothing times out as well.
  std::string text;
  pipe_server quiet;
  ASSERT_EQ(quiet.create("quiet"), ERROR_SUCCESS);
  pipe_connection waiting;
  ASSERT_EQ(pipe_open("quiet", 1000, waiting, 100), ERROR_SUCCESS);
  EXPECT_EQ(waiting.read_to_end(text), ERROR_SEM_TIMEOUT);
}

TEST_F(NamedPipe, PeerThatIsNotAnAdministratorIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  pipe_server server;
  ASSERT_EQ(server.create("admins"), ERROR_SUCCESS);
  // Loosen the file modes so that only the peer check stands between the user and the pipe.
  ::chmod(root_.c_str(), 0755);
  ::chmod(server.socket_path().c_str(), 0666);
  DWORD first = ERROR_SUCCESS, second = ERROR_ACCESS_DENIED;
  std::thread serve([&] {
    pipe_connection client;
    first = server.connect(client);  // the other user
    client.disconnect();
    second = server.connect(client);  // root
    if (second == ERROR_SUCCESS) client.write("for admins\n");
  });
  int code = testing::run_as_other_user([] {
    pipe_connection conn;
    if (pipe_open("admins", 2000, conn) != ERROR_SUCCESS) return 1;
    std::string text;
    conn.read_to_end(text);
    return text.empty() ? 0 : 2;
  });
  EXPECT_EQ(code, 0);
  pipe_connection conn;
  ASSERT_EQ(pipe_open("admins", 2000, conn), ERROR_SUCCESS);
  std::string text;
  EXPECT_EQ(conn.read_to_end(text), ERROR_SUCCESS);
  serve.join();
  EXPECT_EQ(first, ERROR_ACCESS_DENIED);
  EXPECT_EQ(second, ERROR_SUCCESS);
  EXPECT_EQ(text, "for admins\n");
}

TEST_F(NamedPipe, LongNamesGetAHashedSocketName) {
  std::string long_name(200, 's');
  pipe_server server;
  ASSERT_EQ(server.create(long_name), ERROR_SUCCESS);
  std::thread serve([&] {
    pipe_connection client;
    if (server.connect(client) == ERROR_SUCCESS) client.write("long\n");
  });
  pipe_connection conn;
  ASSERT_EQ(pipe_open(long_name, 2000, conn), ERROR_SUCCESS);
  std::string text;
  EXPECT_EQ(conn.read_to_end(text), ERROR_SUCCESS);
  EXPECT_EQ(text, "long\n");
  serve.join();
  pipe_server other;
  EXPECT_EQ(other.create(std::string(199, 's') + "t"), ERROR_SUCCESS);  // no collision
}

}  // namespace
}  // namespace zub
