// Another computer, reached with ssh.
//
// Every platform operation that names another computer (service control, registry values,
// stored passwords, reading status pipes) runs one zubsc verb on that computer:
//
//   <ssh program> <ssh options> -- <computer> '<remote zubsc>' '<verb>' '<argument>'...
//
// ssh is run directly (no local shell); the computer name comes after "--", so it can never be
// an ssh option, and it is refused when it could mean anything but a host: neither it nor its
// host part after the last '@' may begin with '-', and it may hold only letters, digits and
// ". - _ @ :". ssh hands the remote command to the other computer's login shell, so every word
// of it is quoted there as one shell word, in a form that sh, fish and csh all read alike; words
// holding control characters (which a shell word cannot carry reliably) are refused. Secrets and values travel only on ssh's standard
// input, never on a command line.
//
// Every call has a time limit; a call that has not ended by then is killed with everything it
// started. An unreachable computer (ssh fails, or does not finish in time) and a zubsc there
// that cannot be run are ERROR_BAD_NETPATH; remote_failure_text() says what happened.
//
// The verb's reply on standard output is its Win32 result in decimal on the first line, then
// one field per line in the form of encode_field_text (format_remote_reply).
//
// How the calls are made (the ssh program, connection sharing) is in remote_settings.h.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/remote_settings.h"
#include "platform/winerror.h"

namespace zub {

// The longest a remote call may take, and a status-pipe read.
inline constexpr std::chrono::milliseconds kRemoteCallLimit{10000};
inline constexpr std::chrono::milliseconds kRemotePipeReadLimit{5000};
// The most a remote zubsc's standard output may hold; more is no reply of ours.
inline constexpr std::size_t kMaxRemoteOutput = 16u << 20;

// The computer a typed name stands for: leading backslashes removed ("\\host" -> "host").
std::string computer_name(std::string_view typed);

// True when the name (leading backslashes allowed) stands for another computer than this one.
bool is_remote_computer(std::string_view name);

// The empty text when the computer name may be handed to ssh, else why not.
std::string remote_computer_problem(std::string_view computer);

// The text as one word of the other computer's login shell (sh, bash, dash, zsh, fish, csh):
// in single quotes, with each quote, backslash and '!' outside them behind a backslash
// ("it's" -> 'it'\''s').
std::string shell_word(std::string_view text);

// The command line that runs `zubsc words...` on the computer (program first, the sharing
// options after the user's own). Empty, with `problem` saying why, when the computer name or a
// word cannot be carried safely.
std::vector<std::string> remote_command_line(const remote_settings& settings,
                                             std::string_view computer,
                                             const std::vector<std::string>& words,
                                             std::string& problem);

// What a remote zubsc run gave back.
struct remote_run_result {
  DWORD error = ERROR_SUCCESS;  // ERROR_SUCCESS when the remote zubsc ran to its end
  int exit_status = -1;         // its exit status
  std::string out;
  std::string err;
};

// Runs `zubsc words...` on the computer with `input` on its standard input, within `limit`.
// A set `stop` flag ends the call early (as if its time were up). With an `answer_limit`, the
// remote zubsc must also have written something on its standard output within that time, so
// that a computer that does not answer fails then, while a verb that answered may take the
// whole `limit`. The error is ERROR_INVALID_NAME for a name or word that cannot be carried,
// ERROR_BAD_NETPATH when the computer cannot be reached in time or its zubsc cannot be run.
remote_run_result remote_run(std::string_view computer, const std::vector<std::string>& words,
                             std::string_view input = {},
                             std::chrono::milliseconds limit = kRemoteCallLimit,
                             const std::atomic<bool>* stop = nullptr,
                             std::chrono::milliseconds answer_limit = {});

struct remote_reply {
  DWORD code = ERROR_SUCCESS;       // the verb's result, or why it could not be had
  std::vector<std::string> fields;  // what the verb answered besides
};

// Runs one of the remote layer's verbs and reads its reply. Besides remote_run's errors:
// ERROR_NOT_SUPPORTED when the remote zubsc does not know the verb, ERROR_INVALID_DATA for a
// reply that is not one.
remote_reply remote_call(std::string_view computer, const std::vector<std::string>& words,
                         std::string_view input = {},
                         std::chrono::milliseconds limit = kRemoteCallLimit,
                         const std::atomic<bool>* stop = nullptr);

// Why the latest remote call of this thread did not get an answer ("cannot reach HOST: ..."),
// or the empty text when it did.
std::string remote_failure_text();

// The text for the failure code of an operation that may have gone to another computer: what
// the remote layer says, when the code is one of its own and this thread's latest call got no
// answer; else win32_error_text(code).
std::string remote_error_text(DWORD code);

// The reply a remote layer's verb writes on its standard output, and reading it back.
std::string format_remote_reply(DWORD code, const std::vector<std::string>& fields = {});
bool parse_remote_reply(std::string_view text, remote_reply& reply);

}  // namespace zub
