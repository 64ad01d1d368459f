// The verbs of zubsc; each takes its call and answers its exit status (verb_table.h).
#pragma once

#include "zubsc/verb_table.h"

namespace zub {

// The checks of install, run on the computer that is to get the service.
inline constexpr char kInstallCheckVerb[] = "install-check";
// A verb of zubsc -c HOST, run on HOST after an answer that says HOST's zubsc runs.
inline constexpr char kRunVerbThere[] = "run-verb";

// Services of this or another computer (service_verbs.cpp).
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

// What another computer's remote layer runs here (remote_verbs.cpp); each writes its reply.
int verb_sc_open(const verb_call& call);
int verb_sc_list(const verb_call& call);
int verb_sc_create(const verb_call& call);
int verb_sc_query(const verb_call& call);
int verb_sc_config(const verb_call& call);
int verb_sc_start(const verb_call& call);
int verb_sc_control(const verb_call& call);
int verb_sc_delete(const verb_call& call);
int verb_sc_end(const verb_call& call);
int verb_reg_create(const verb_call& call);
int verb_reg_open(const verb_call& call);
int verb_reg_get(const verb_call& call);
int verb_reg_set(const verb_call& call);
int verb_reg_delete_value(const verb_call& call);
int verb_reg_secure(const verb_call& call);
int verb_secret_store(const verb_call& call);
int verb_secret_delete(const verb_call& call);
int verb_pipe_read(const verb_call& call);
int verb_install_check(const verb_call& call);
int verb_run_verb(const verb_call& call);

}  // namespace zub
