// The echo server of tests/support as a program of its own, for tests whose connections
// would not all fit in the test process's descriptors: prints "port N" on standard output,
// then echoes until it is ended, or until the process that started it goes.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>

#include "tests/support/echo_server.h"

int main() {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  zub::test::echo_server server;
  std::printf("port %d\n", server.port());
  std::fflush(stdout);
  for (;;) ::pause();
}
