#include "zubsc/verb_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "zubsc/verbs.h"

namespace zub {

namespace {

const verb kVerbs[] = {
    {"list", "", "list the installed services and their states", 0, 0, verb_list},
    {"query", "SERVICE", "show a service's configuration and state", 1, 1, verb_query},
    {"start", "SERVICE [ARGUMENT...]", "start a service and wait until it runs", 1, -1,
     verb_start},
    {"stop", "SERVICE", "stop a service and wait until it has stopped", 1, 1, verb_stop},
    {"boot", "", "start every service whose start type is automatic", 0, 0, verb_boot},
    {"shutdown", "", "stop every running service and wait until they stop", 0, 0,
     verb_shutdown},
    {"log", "[-n LINES] [SERVICE]", "show the latest event-log lines (of one service)", 0, 3,
     verb_log},
    {"password", "[SERVICE]", "answer the pending password requests of services", 0, 1,
     verb_password},
    {"install", "[-a] [-p] SESSION PROGRAM CONFIG", "install the agent service of a session", 3,
     5, verb_install},
    {"remove", "SESSION", "stop and remove the agent service of a session", 1, 1, verb_remove},
};

const option_line kOptions[] = {
    {"-t, --timeout SECONDS", "how long the verbs wait for a service (default 30)"},
    {"-h, --help", "show this help and exit"},
    {"-V, --version", "show the version and exit"},
    {"-n, --lines LINES", "log: how many lines to show (default 20)"},
    {"-a, --auto", "install: start the service at boot (default: on demand)"},
    {"-p, --store-password", "install: read the configuration password and store it"},
};

// Where the summaries begin in the usage text.
constexpr std::size_t kSummaryColumn = 44;

std::string padded(std::string text) {
  text.resize(std::max(text.size() + 1, kSummaryColumn), ' ');
  return text;
}

}  // namespace

std::span<const verb> zubsc_verbs() { return kVerbs; }
std::span<const option_line> zubsc_option_lines() { return kOptions; }

std::string zubsc_usage() {
  std::string text =
      "Usage: zubsc [OPTIONS] VERB [ARGUMENTS]\n"
      "Controls the services of this computer. SERVICE is a service name or the name of the\n"
      "session whose agent service it is (\"web\" stands for \"ZUB Server - web\").\n"
      "\n"
      "Verbs:\n";
  for (const verb& v : kVerbs) {
    std::string words = std::string("  ") + v.name;
    if (*v.arguments != '\0') words += std::string(" ") + v.arguments;
    text += padded(words) + v.summary + "\n";
  }
  text += "\nOptions:\n";
  for (const option_line& o : kOptions) text += padded(std::string("  ") + o.names) + o.summary + "\n";
  text +=
      "\n"
      "The state lives under $ZUB_ROOT (default /var/lib/zub). Events go to syslog, or to\n"
      "$ZUB_ROOT/log/events.log when the computer has no /dev/log; zubsc log reads either.\n";
  return text;
}

int dispatch_verb(const zubsc_options& options, const std::vector<std::string>& args) {
  if (args.empty()) return usage_error("no verb given");
  const std::string& name = args.front();
  auto found = std::find_if(std::begin(kVerbs), std::end(kVerbs),
                            [&](const verb& v) { return name == v.name; });
  if (found == std::end(kVerbs)) return usage_error("unknown verb '" + name + "'");
  const int count = static_cast<int>(args.size()) - 1;
  if (count < found->min_args || (found->max_args >= 0 && count > found->max_args)) {
    return usage_error(name + ": wrong number of arguments (usage: zubsc " + name +
                       (*found->arguments != '\0' ? std::string(" ") + found->arguments : "") +
                       ")");
  }
  return found->run(verb_call{options, {args.begin() + 1, args.end()}});
}

int parse_verb_options(const verb_call& call, const char* short_options,
                       const struct option* long_options,
                       const std::function<std::string(int letter, const char* argument)>& take,
                       std::vector<std::string>& operands) {
  std::vector<std::string> words{"zubsc"};
  words.insert(words.end(), call.args.begin(), call.args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string optstring = std::string("+:") + short_options;
  optind = 0;  // getopt starts afresh on this word list
  opterr = 0;
  int c;
  while ((c = getopt_long(static_cast<int>(words.size()), argv.data(), optstring.c_str(),
                          long_options, nullptr)) != -1) {
    const std::string written =
        optopt != 0 && (c == '?' || c == ':') ? std::string("-") + static_cast<char>(optopt)
                                              : std::string(argv[optind - 1]);
    if (c == '?') return usage_error("unknown option '" + written + "'");
    if (c == ':') return usage_error("option '" + written + "' needs an argument");
    if (std::string refused = take(c, optarg); !refused.empty()) return usage_error(refused);
  }
  operands.assign(words.begin() + optind, words.end());
  return kExitOk;
}

int usage_error(const std::string& text) {
  std::fprintf(stderr, "zubsc: %s\nTry 'zubsc --help' for more information.\n", text.c_str());
  return kExitUsage;
}

int failure(const std::string& what, DWORD code) {
  return failure(what + ": " + win32_error_text(code));
}

int failure(const std::string& text) {
  std::fprintf(stderr, "zubsc: %s\n", text.c_str());
  return kExitFailure;
}

}  // namespace zub
