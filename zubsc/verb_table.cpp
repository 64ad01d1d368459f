/*
 * Turns a command line that is already split into words into one call of a verb function, and
 * builds the help text from the same rows. dispatch_verb looks the first word up in the verb
 * table, checks the reach and the number of words, notes the target computer and then calls the
 * row's function. A verb with options of its own passes its words on to parse_verb_options. Errors
 * end in usage_error or failure, which print and return the exit status, so callers can return
 * their result directly. The noted computer is shared state: failure reads it to word a refusal.
 */
#include "zubsc/verb_table.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/remote.h"
#include "platform/remote_ops.h"
#include "zubsc/verbs.h"

namespace zub {

namespace {

// The computer the verb works on (empty: this one). A refusal on this computer means that the
// user is not root, and is said so.
std::string verb_computer;

// Short names that keep the rows below narrow. A row that ends without a reach gets any_computer
// from the default in struct verb.
constexpr verb_reach here_only = verb_reach::this_computer;
constexpr verb_reach for_remote = verb_reach::remote_layer;

// The two numbers are the least and most words after the verb, options included: log allows 3 for
// "-n 5 web", and install goes from 3 to 5 for its two flags. Verb functions index their arguments
// relying on the minimum, so lower it only together with the function.
const verb kVerbs[] = {
    {"list", "", "list the installed services and their states", 0, 0, verb_list},
    {"query", "SERVICE", "show a service's configuration and state", 1, 1, verb_query},
    {"start", "SERVICE", "start a service and wait until it runs", 1, 1, verb_start},
    {"stop", "SERVICE", "stop a service and wait until it has stopped", 1, 1, verb_stop},
    {"boot", "", "start every service whose start type is automatic", 0, 0, verb_boot,
     here_only},
    {"shutdown", "", "stop every running service and wait until they stop", 0, 0,
     verb_shutdown, here_only},
    {"log", "[-n LINES] [SERVICE]", "show the latest event-log lines (of one service)", 0, 3,
     verb_log},
    {"password", "[SERVICE]", "answer the pending password requests of services", 0, 1,
     verb_password, here_only},
    {"install", "[-a] [-p] SESSION PROGRAM CONFIG", "install the agent service of a session", 3,
     5, verb_install},
    {"remove", "SERVICE", "stop and remove the agent service of a session", 1, 1, verb_remove},

    {remote_verb::sc_open, "", "open the service control manager", 0, 0, verb_sc_open,
     for_remote},
    {remote_verb::sc_list, "", "the names of the installed services", 0, 0, verb_sc_list,
     for_remote},
    {remote_verb::sc_create, "NAME DISPLAY TYPE START ERRCTL PROGRAM", "create a service", 6, 6,
     verb_sc_create, for_remote},
    {remote_verb::sc_query, "NAME", "a service's status", 1, 1, verb_sc_query, for_remote},
    {remote_verb::sc_config, "NAME", "a service's configuration", 1, 1, verb_sc_config,
     for_remote},
    {remote_verb::sc_start, "NAME [ARGUMENT...]", "start a service (no wait)", 1, -1,
     verb_sc_start, for_remote},
    {remote_verb::sc_control, "NAME CONTROL", "send a control to a service", 2, 2,
     verb_sc_control, for_remote},
    {remote_verb::sc_delete, "NAME", "delete a service", 1, 1, verb_sc_delete, for_remote},
    {remote_verb::sc_end, "NAME GRACE_MS", "end the process of a service", 2, 2, verb_sc_end,
     for_remote},
    {remote_verb::reg_create, "KEY", "create a key of HKEY_LOCAL_MACHINE", 1, 1,
     verb_reg_create, for_remote},
    {remote_verb::reg_open, "KEY", "open a key of HKEY_LOCAL_MACHINE", 1, 1, verb_reg_open,
     for_remote},
    {remote_verb::reg_get, "KEY VALUE", "read a registry value", 2, 2, verb_reg_get,
     for_remote},
    {remote_verb::reg_set, "KEY VALUE TYPE", "set a value to the bytes on standard input", 3, 3,
     verb_reg_set, for_remote},
    {remote_verb::reg_delete_value, "KEY VALUE", "delete a registry value", 2, 2,
     verb_reg_delete_value, for_remote},
    {remote_verb::reg_secure, "KEY WHO", "who may open a key (administrators, everyone)", 2, 2,
     verb_reg_secure, for_remote},
    {remote_verb::secret_store, "KEY", "store the private data on standard input", 1, 1,
     verb_secret_store, for_remote},
    {remote_verb::secret_delete, "KEY", "delete stored private data", 1, 1, verb_secret_delete,
     for_remote},
    {remote_verb::pipe_read, "NAME...", "the whole answers of named pipes, read at once", 1,
     static_cast<int>(kMaxPipesPerCall), verb_pipe_read, for_remote},
    {kInstallCheckVerb, "SESSION PROGRAM CONFIG STORE", "install's checks (password on input)",
     4, 4, verb_install_check, for_remote},
    {kRunVerbThere, "VERB [ARGUMENT...]", "answer at once, then run the verb", 1, -1,
     verb_run_verb, for_remote},
};

// Text for the help only. A verb's own options are recognised through the tables it gives to
// parse_verb_options, so a row here does not make an option work, and the defaults named here must
// be kept in step with the code.
const option_line kOptions[] = {
    {"-t, --timeout SECONDS", "how long the verbs wait for a service (default 30)"},
    {"-c, --computer HOST", "work on the services of HOST, reached with ssh"},
    {"-h, --help", "show this help and exit"},
    {"-V, --version", "show the version and exit"},
    {"-n, --lines LINES", "log: how many lines to show (default 20)"},
    {"-a, --auto", "install: start the service at boot (default: on demand)"},
    {"-p, --store-password", "install: read the configuration password and store it"},
};

// Where the summaries begin in the usage text.
constexpr std::size_t kSummaryColumn = 44;

// Pads to the summary column but leaves at least one space: "  list" (6 characters) grows to 44,
// while a text of 50 grows to 51 and pushes its summary to the right.
std::string padded(std::string text) {
  text.resize(std::max(text.size() + 1, kSummaryColumn), ' ');
  return text;
}

}  // namespace

// Both spans point at static arrays, so they stay valid for the whole run.
std::span<const verb> zubsc_verbs() { return kVerbs; }
std::span<const option_line> zubsc_option_lines() { return kOptions; }

std::string zubsc_usage() {
  std::string text =
      "Usage: zubsc [OPTIONS] VERB [ARGUMENTS]\n"
      "Controls the services of this computer, or of another one with -c HOST. SERVICE is a\n"
      "service name or the name of the session whose agent service it is (\"web\" stands for\n"
      "\"ZUB Server - web\").\n"
      "\n"
      "Verbs:\n";
  // Called twice to split one table into two sections, each in table order. Verbs for this
  // computer only land in the first, since just remote_layer is set apart.
  auto add_verbs = [&text](bool remote_layer) {
    for (const verb& v : kVerbs) {
      if ((v.reach == verb_reach::remote_layer) != remote_layer) continue;
      std::string words = std::string("  ") + v.name;
      if (*v.arguments != '\0') words += std::string(" ") + v.arguments;
      text += padded(words) + v.summary + "\n";
    }
  };
  add_verbs(false);
  text +=
      "\nVerbs that another computer's zubsc or manager runs here over ssh (their replies are\n"
      "for programs):\n";
  add_verbs(true);
  text += "\nOptions:\n";
  for (const option_line& o : kOptions) text += padded(std::string("  ") + o.names) + o.summary + "\n";
  text +=
      "\n"
      "The state lives under $ZUB_ROOT (default /var/lib/zub). Events go to syslog, or to\n"
      "$ZUB_ROOT/log/events.log when the computer has no /dev/log; zubsc log reads either.\n";
  return text;
}

// The checks run from general to specific, and the verb is called only after all have passed;
// until then nothing but a usage error is produced.
int dispatch_verb(const zubsc_options& options, const std::vector<std::string>& args) {
  if (args.empty()) return usage_error("no verb given");
  const std::string& name = args.front();
  // Compares the whole word, case included; abbreviations are not accepted.
  auto found = std::find_if(std::begin(kVerbs), std::end(kVerbs),
                            [&](const verb& v) { return name == v.name; });
  if (found == std::end(kVerbs)) return usage_error("unknown verb '" + name + "'");
  // Refuses the remote-layer verbs with -c as well, not just boot, shutdown and password.
  if (!options.computer.empty() && found->reach != verb_reach::any_computer) {
    return usage_error(name + " works on this computer only: run it on " + options.computer);
  }
  // The verb itself is args[0] and does not count.
  const int count = static_cast<int>(args.size()) - 1;
  const std::string usage =
      " (usage: zubsc " + name +
      (*found->arguments != '\0' ? std::string(" ") + found->arguments : "") + ")";
  // A word the verb does not take would be ignored (a misspelt option taken for an argument
  // that the agent never reads): it is named and refused.
  if (found->max_args >= 0 && count > found->max_args) {
    // Position max_args + 1 is the first surplus word, because args[0] is the verb: for "query a
    // b" the maximum is 1 and args[2], "b", is named.
    return usage_error(name + ": unexpected argument '" +
                       args[static_cast<std::size_t>(found->max_args) + 1] + "'" + usage);
  }
  if (count < found->min_args) return usage_error(name + ": wrong number of arguments" + usage);
  // Must be set before the verb runs, since failure() consults it to tell a local refusal from a
  // remote one.
  verb_computer = options.computer;
  // The call gets its own copy of the words after the verb, but holds options by reference, so it
  // must not outlive them.
  return found->run(verb_call{options, {args.begin() + 1, args.end()}});
}

int parse_verb_options(const verb_call& call, const char* short_options,
                       const struct option* long_options,
                       const std::function<std::string(int letter, const char* argument)>& take,
                       std::vector<std::string>& operands) {
  std::vector<std::string> words{"zubsc"};
  words.insert(words.end(), call.args.begin(), call.args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of words, which therefore must not be changed or resized
  // while getopt works on them.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // The plus ends parsing at the first operand instead of reordering the words; the colon makes a
  // missing argument come back as ':' rather than '?'. For log the result is "+:n:".
  const std::string optstring = std::string("+:") + short_options;
  optind = 0;  // getopt starts afresh on this word list
  // Keeps getopt from printing its own messages; usage_error below words them.
  opterr = 0;
  int c;
  while ((c = getopt_long(static_cast<int>(words.size()), argv.data(), optstring.c_str(),
                          long_options, nullptr)) != -1) {
    // For an unknown short option optopt holds the letter, which matters in a cluster such as
    // "-nx". An unknown long option leaves it 0, so the word just read is quoted instead.
    const std::string written =
        optopt != 0 && (c == '?' || c == ':') ? std::string("-") + static_cast<char>(optopt)
                                              : std::string(argv[optind - 1]);
    if (c == '?') return usage_error("unknown option '" + written + "'");
    if (c == ':') return usage_error("option '" + written + "' needs an argument");
    // Options are handed over in the order written, so take may already have accepted some when a
    // later one is refused; a repeated option reaches it again.
    if (std::string refused = take(c, optarg); !refused.empty()) return usage_error(refused);
  }
  // As nothing was reordered, optind indexes words just as it does argv: for "-n 5 web" it ends at
  // 3 and the operands are {"web"}.
  operands.assign(words.begin() + optind, words.end());
  return kExitOk;
}

int usage_error(const std::string& text) {
  std::fprintf(stderr, "zubsc: %s\nTry 'zubsc --help' for more information.\n", text.c_str());
  return kExitUsage;
}

int failure(const std::string& what, DWORD code) {
  // All three conditions are needed: a refusal by another computer, or one that root meets here,
  // would not be cured by running as root, so those get the error's own text.
  if (code == ERROR_ACCESS_DENIED && verb_computer.empty() && ::geteuid() != 0) {
    return failure(what + ": permission denied: run as root");
  }
  return failure(what + ": " + remote_error_text(code));
}

int failure(const std::string& text) {
  std::fprintf(stderr, "zubsc: %s\n", text.c_str());
  return kExitFailure;
}

}  // namespace zub
