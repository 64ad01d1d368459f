// The verbs of zubsc; each takes its call and answers its exit status (verb_table.h).
#pragma once

#include "zubsc/verb_table.h"

namespace zub {

// Services of this computer (service_verbs.cpp).
int verb_list(const verb_call& call);
int verb_query(const verb_call& call);
int verb_start(const verb_call& call);
int verb_stop(const verb_call& call);
int verb_boot(const verb_call& call);
int verb_shutdown(const verb_call& call);
int verb_log(const verb_call& call);

// The agent services of sessions and their passwords (agent_verbs.cpp).
int verb_password(const verb_call& call);
int verb_install(const verb_call& call);
int verb_remove(const verb_call& call);

}  // namespace zub
