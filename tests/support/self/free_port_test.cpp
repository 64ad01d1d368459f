// Ports handed to programs that bind them later: a test process running beside this one never
// gets a port this one holds, even when both draw the same random ports.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "tests/support/sockets.h"

namespace zub::test {
namespace {

TEST(free_port, two_processes_that_draw_the_same_ports_never_get_the_same_one) {
  constexpr int count = 60;
  free_port();  // the draw is made here, so both processes go on from one state
  int ports[2], done[2];
  ASSERT_EQ(::pipe(ports), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    ::close(ports[0]);
    ::close(done[1]);
    for (int i = 0; i < count; ++i) {
      const uint16_t port = free_port();
      if (::write(ports[1], &port, sizeof port) != sizeof port) ::_exit(2);
    }
    ::close(ports[1]);
    char end = 0;
    (void)!::read(done[0], &end, 1);  // holds its ports until the other has drawn
    ::_exit(0);
  }
  ::close(ports[1]);
  ::close(done[0]);
  std::set<uint16_t> mine;
  for (int i = 0; i < count; ++i) mine.insert(free_port());
  std::vector<uint16_t> theirs;
  uint16_t port = 0;
  while (::read(ports[0], &port, sizeof port) == sizeof port) theirs.push_back(port);
  ::close(ports[0]);
  ::close(done[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_EQ(mine.size(), static_cast<std::size_t>(count)) << "one port handed out twice";
  ASSERT_EQ(theirs.size(), static_cast<std::size_t>(count));
  for (uint16_t p : theirs) EXPECT_EQ(mine.count(p), 0u) << "port " << p << " handed out twice";
}

}  // namespace
}  // namespace zub::test
