// The run of one test program: the world its processes share and the guard that ends it.
//
// Every test program (and nothing it starts) sets its run up before main: a folder of its own
// holding the temporary directory (TMPDIR), the home directory (HOME) and the runtime
// directory (XDG_RUNTIME_DIR) of everything the run starts, no proxy settings, and no
// per-user configuration of the machine (XDG_CONFIG_HOME and the like). Each program the run
// starts inherits the marker `run_variable`, its value the run's folder.
//
// A guard process watches the test program. However the program ends (its own exit, a crash,
// or ctest killing it at its timeout, when no TearDown and no destructor runs), the guard then
// kills every process that carries the run's marker (agent services started detached
// included) and removes the run's folder with every key and certificate in it. A copy of the
// test program made by fork alone carries no marker: it stays the program's child, and ctest
// ends it with the program at a timeout; a test waits for the copies it makes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zub::test {

// The environment variable that marks the processes of a run.
inline constexpr const char* run_variable = "ZUB_TEST_RUN";

// The run's folder; empty in a process that is not a test program of its own (one a test
// started, or a listing of the tests).
const std::string& run_dir();

// The processes (other than this one) whose environment holds the entry "NAME=value" exactly:
// what a run, or a script given a variable of its own, started, however far it went from its
// parent (a detached service too).
std::vector<pid_t> processes_with(const std::string& entry);

}  // namespace zub::test
