// zubsc: the platform's service tool. Lists, queries, starts and stops services, starts the
// automatic ones at boot and stops every service at shutdown, shows the services' event-log
// lines, answers the services' password requests, and installs and removes the agent service
// of a session, on this computer or (-c HOST) on another one reached with ssh. The verbs are
// in the table of verb_table.cpp.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/remote.h"
#include "platform/zubroot.h"
#include "zubsc/verb_table.h"

namespace {

// The option getopt just refused, as the user wrote it.
std::string option_text(char** argv) {
  if (optopt != 0) return std::string("-") + static_cast<char>(optopt);
  return argv[optind - 1];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zub;
  static const option longopts[] = {{"timeout", required_argument, nullptr, 't'},
                                    {"computer", required_argument, nullptr, 'c'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {"version", no_argument, nullptr, 'V'},
                                    {nullptr, 0, nullptr, 0}};
  zubsc_options options;
  opterr = 0;
  int c;
  // '+': the options end at the verb; the verb's own options are its own.
  while ((c = getopt_long(argc, argv, "+:t:c:hV", longopts, nullptr)) != -1) {
    switch (c) {
      case 't': {
        char* end = nullptr;
        long v = std::strtol(optarg, &end, 10);
        if (end == optarg || *end != '\0' || v <= 0 || v > 86400) {
          return usage_error("invalid timeout '" + std::string(optarg) + "'");
        }
        options.timeout_seconds = static_cast<int>(v);
        break;
      }
      case 'c': {
        // This computer's own names stand for this computer; another name must be one that
        // can be handed to ssh.
        if (is_local_computer(optarg)) {
          options.computer.clear();
          break;
        }
        const std::string computer = computer_name(optarg);
        if (std::string problem = remote_computer_problem(computer); !problem.empty()) {
          return usage_error(problem);
        }
        options.computer = computer;
        break;
      }
      case 'h': std::fputs(zubsc_usage().c_str(), stdout); return kExitOk;
      case 'V': std::printf("zubsc %s\n", ZUB_VERSION); return kExitOk;
      case ':': return usage_error("option '" + option_text(argv) + "' needs an argument");
      default: return usage_error("unknown option '" + option_text(argv) + "'");
    }
  }
  return dispatch_verb(options, std::vector<std::string>(argv + optind, argv + argc));
}
