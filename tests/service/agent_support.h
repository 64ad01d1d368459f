// Helpers for the agent service tests: temporary directories, child programs with bounded
// waits, loopback servers and clients, certificates made with the openssl command and
// configurations made with czub.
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
using test::free_port;
using test::lines_of;
using test::loopback;
using test::peer_closed;
using test::recv_exact;
using test::send_all;
using test::read_file;
using test::temp_dir;
using test::wait_until;
using test::write_file;

struct run_result {
    int status = -1; // exit status, or -1 when it did not end in time or could not start
    std::string out;
    std::string err;
};

// Runs a program with `input` on its standard input and the given extra environment, waits
// at most `limit` (then kills it) and collects its output.
inline run_result run_program(const std::vector<std::string>& args, const std::string& input = "",
                              const std::map<std::string, std::string>& env = {},
                              std::chrono::seconds limit = 60s)
{
    test::child_options options;
    options.input = input;
    for (const auto& [name, value] : env)
        options.environment.push_back(name + "=" + value);
    options.time_limit_seconds = static_cast<int>(limit.count());
    test::child_result r = test::run_child(args, options);
    return {r.exit_code, r.out, r.err};
}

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
