#pragma once
// Runs a program as a child process with given input and collects its exit status and
// output. Every run has a time bound; a child that outlives it is killed.

#include <string>
#include <vector>

namespace zub::test {

struct child_options {
    std::string input;                     // written to the child's standard input, then closed
    std::vector<std::string> environment;  // "NAME=VALUE" set, or "NAME" removed, on top of ours
    long file_size_limit = -1;             // RLIMIT_FSIZE in bytes (writes beyond fail, EFBIG)
    bool as_nobody = false;                // drop to the unprivileged user (only when we are root)
    int time_limit_seconds = 300;
};

struct child_result {
    int exit_code = -1;  // -1 when the child did not exit normally
    int signal = 0;      // the signal that ended it, if any
    bool timed_out = false;
    std::string out;
    std::string err;
};

// The child has no controlling terminal (it runs in a session of its own), so programs that
// ask for a password read it from standard input.
child_result run_child(const std::vector<std::string>& argv, const child_options& options = {});

// Convenience for test messages: the command line and what came back.
std::string describe(const std::vector<std::string>& argv, const child_result& r);

}  // namespace zub::test
