// zubss (server mode) and zubcc (client mode): the agent service, one source built twice.
#include "service/service_host.h"

#include <cstdio>
#include <cstring>

#ifndef ZUB_CLIENT_MODE
#error "ZUB_CLIENT_MODE must be 0 (server mode) or 1 (client mode)"
#endif

namespace {

constexpr const char* program_name = ZUB_CLIENT_MODE ? "zubcc" : "zubss";

// --help and --version, alone on the command line, answer a person at a terminal; every other
// start is the service's.
bool answered_help_or_version(int argc, char** argv)
{
    if (argc != 2)
        return false;
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", program_name, ZUB_VERSION);
    } else if (std::strcmp(argv[1], "--help") == 0) {
        std::printf("%s: the %s-mode agent service; install it with 'zubsc install SESSION "
                    "PROGRAM CONFIG' and start it with 'zubsc start SESSION'\n"
                    "%s --help | --version\n",
                    program_name, ZUB_CLIENT_MODE ? "client" : "server", program_name);
    } else {
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (answered_help_or_version(argc, argv))
        return std::fflush(stdout) == 0 ? 0 : 1;
    return zub::service_program_main(ZUB_CLIENT_MODE ? 0 : 1);
}
