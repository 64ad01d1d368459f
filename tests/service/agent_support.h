// Helpers for the agent service tests: programs run to their end with their output, clients
// with bounded reads and writes, and the shared support helpers (temporary directories,
// loopback sockets, the echo server) under the names these tests use.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/echo_server.h"
#include "tests/support/sockets.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zub::testing {

using namespace std::chrono_literals;
using test::echo_server;
using test::fd_guard;
using test::free_port;
using test::child_result;
using test::lines_of;
using test::loopback;
using test::peer_closed;
using test::recv_exact;
using test::run_program;
using test::send_all;
using test::read_file;
using test::temp_dir;
using test::wait_until;
using test::write_file;

// A connected client socket with bounded reads and writes, or -1.
inline int connect_loopback(uint16_t port)
{
    int fd = test::connect_loopback(port);
    if (fd >= 0)
        test::set_receive_bound(fd, 10);
    return fd;
}

inline std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        auto at = text.find(sep, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

} // namespace zub::testing
