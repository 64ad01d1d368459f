// zubss (server mode) and zubcc (client mode): the agent service, one source built twice.
#include "service/service_host.h"

#ifndef ZUB_CLIENT_MODE
#error "ZUB_CLIENT_MODE must be 0 (server mode) or 1 (client mode)"
#endif

int main()
{
    return zub::service_program_main(ZUB_CLIENT_MODE ? 0 : 1);
}
