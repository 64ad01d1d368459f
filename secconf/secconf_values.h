// What the agents make of the session values they read only when they start (the SSL mode,
// the cipher list, the ports), in one place for the agents that apply them and for the
// editor, the manager and zubsc, which judge a session before it is stored, shown or
// installed.
#pragma once

#include <openssl/ssl.h>

#include <string>

#include "secconf/secconf_schema.h"

namespace zub {

// The stored SSL modes 0, 1 and 2 all mean TLS 1.2 or later; no other number is known.
bool secconf_sslmode_known(int sslmode);

// What an agent speaks for a stored SSL mode: "TLS 1.2 or later", or "unknown".
const char* secconf_sslmode_text(int sslmode);

// Applies a session's cipher list to a context: a session that names none gets forward-secret
// key exchange with authenticated encryption. False (the context's list then undefined) when
// the library takes none of the list, or when the list lets a peer go unauthenticated or
// unencrypted or lowers the security level below the floor: falling back to the library's
// default would run the session with ciphers nobody chose.
bool secconf_set_cipher_list(SSL_CTX* ctx, const char* list);

// True when an agent would take the cipher list (null or empty: the default list).
bool secconf_cipher_list_usable(const char* list);

// Why an agent could not start the session with these values, naming the first one it would
// refuse ("unknown SSL mode 100", "invalid cipher list", "local port \"abc\" unknown",
// "server port \"70000\" unknown"); empty when it could.
std::string secconf_values_problem(const session_record& session);

}  // namespace zub
