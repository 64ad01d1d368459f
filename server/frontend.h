// The program entry of the console forwarder: command line, environment, password, and the
// rebuild-and-run loop of the application object.
#pragma once

namespace zub {

// Exit statuses of the console forwarder.
enum zubserve_status {
  zubserve_ok = 0,
  zubserve_usage = 1,          // usage text, refused argument, password input failed
  zubserve_build_failed = 2,   // the application object could not be built
};

// Runs the console forwarder; returns the process's exit status. Wipes a password given on
// the command line from argv as soon as it is copied.
int zubserve_main(int argc, char** argv);

}  // namespace zub
