// zubsc's verbs as one table. Each row names a verb, the arguments the usage shows for it, its
// one-line summary, the function that runs it and which computers it reaches; dispatch and the
// usage text both come from the table, so a verb is added by adding a row. Options are a table
// of their own for the same reason.
//
// With -c HOST the verbs that reach any computer work on HOST through the remote layer
// (platform/remote.h), which runs zubsc's remote-layer verbs on HOST over ssh.
//
// Every verb answers an exit status: 0 done, 1 failed (a message on standard error says why),
// 2 the command line was wrong. A remote-layer verb answers 0 once it has written its reply
// (which holds the operation's own result).
#pragma once

#include <getopt.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/winerror.h"

namespace zub {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// What the options before the verb set.
struct zubsc_options {
  int timeout_seconds = 30;  // how long start, stop, shutdown and remove wait
  std::string computer;      // -c: another computer; empty for this one
};

// One call of a verb: the global options and the verb's own words (its options included).
struct verb_call {
  const zubsc_options& options;
  std::vector<std::string> args;
};

// Which computers a verb works on.
enum class verb_reach {
  any_computer,   // this one, or another with -c
  this_computer,  // this one only (boot, shutdown, answering password requests)
  remote_layer,   // run here by another computer's remote layer; replies are for programs
};

struct verb {
  const char* name;
  const char* arguments;  // as the usage shows them
  const char* summary;
  int min_args;
  int max_args;  // -1: no limit
  int (*run)(const verb_call& call);
  verb_reach reach = verb_reach::any_computer;
};

struct option_line {
  const char* names;  // "-t, --timeout SECONDS"
  const char* summary;
};

std::span<const verb> zubsc_verbs();
std::span<const option_line> zubsc_option_lines();

// The whole usage text: every verb and every option on one line each.
std::string zubsc_usage();

// Runs the verb named by args[0] with the words after it.
int dispatch_verb(const zubsc_options& options, const std::vector<std::string>& args);

// Splits a verb's words into its options and its operands with getopt's rules (options may
// come before the operands only). `take` gets each option's letter and argument (null when it
// has none) and answers an error text to refuse it, else the empty text. kExitOk, or the
// usage error's status after its message.
int parse_verb_options(const verb_call& call, const char* short_options,
                       const struct option* long_options,
                       const std::function<std::string(int letter, const char* argument)>& take,
                       std::vector<std::string>& operands);

// "zubsc: <text>" and the hint to --help on standard error; kExitUsage.
int usage_error(const std::string& text);
// "zubsc: <what>: <the Win32 error's text>" on standard error (for a computer that could not be
// reached, what the remote layer says about it; for a refusal on this computer to a user who
// is not root, "permission denied: run as root"); kExitFailure.
int failure(const std::string& what, DWORD code);
// "zubsc: <text>" on standard error; kExitFailure.
int failure(const std::string& text);

}  // namespace zub
