#pragma once
// What the configuration holds and the store functions that read and write it.
//
// Sections: "default" ("sessions": the session names joined by ","; "randseed": the random
// seed), one section per session named after it (the session's values and its partner
// entries), "keys" (encrypted RSA keys), "certs" (user certificates) and "roots" (root
// certificates); keys and certificates are stored as upper-case hexadecimal text.
//
// The functions write no messages: they return 1/0 or an object/null, and the caller reports.
// Lists are the crypto library's stacks of texts that belong to the configuration: the
// caller frees the list with sk_OPENSSL_CSTRING_free, never its items, and the items stay
// valid until the configuration changes.

#include "secconf/hexcodec.h"
#include "secconf/secconf_text.h"

#include <openssl/crypto.h>
#include <openssl/safestack.h>
#include <openssl/x509.h>

#include <memory>

namespace zub {

// One session as it travels between the store and its users. Texts are NUL-terminated and
// not owned by the record; optional ones may be null. A record from secconf_get_session is
// one block from the crypto library's allocator (free it with OPENSSL_free or
// session_record_ptr); its texts are the configuration's own and stay valid while the
// configuration and those values are unchanged.
struct session_record {
    const char* name;
    const char* bindaddr;       // optional: local listening address
    const char* port;           // local listening port
    const char* server;         // host to connect to
    const char* serverport;     // port on that host
    const char* cipherlist;     // optional: SSL cipher list
    const char* cert;           // name of the user certificate in "certs"
    const char* root;           // name of the root certificate in "roots"
    const char* key;            // name of the RSA key in "keys"
    int multicall;
    const char* command;        // optional; stored and shown only
    int minres;                 // stored and shown only
    int autoclose;              // stored and shown only
    const char* login;          // optional: protocol module name
    int cache;
    int timeout;                // inactivity timeout in seconds, 0 = none
    int accept_timeout;         // accept timeout in seconds, 0 = none
    int nodelay;
    int sslmode;
    int noclientauth;
};

struct session_record_free {
    void operator()(session_record* record) const noexcept { OPENSSL_free(record); }
};
using session_record_ptr = std::unique_ptr<session_record, session_record_free>;

// Section and value names of the file format.
inline constexpr const char secconf_default_section[] = "default";
inline constexpr const char secconf_sessions_value[] = "sessions";
inline constexpr const char secconf_keys_section[] = "keys";
inline constexpr const char secconf_certs_section[] = "certs";
inline constexpr const char secconf_roots_section[] = "roots";
inline constexpr const char secconf_partner_prefix[] = "partner";

// 1 when `name` may name a key, certificate, root certificate or session: only letters,
// digits and _, and none of "default", "keys", "certs", "roots" and "ENV". The empty name
// passes.
int secconf_valid_object_name(const char* name);

// The value names of `section` in order; empty when the section does not exist, null only
// without memory.
STACK_OF(OPENSSL_CSTRING)* secconf_value_names(secconf_config* conf, const char* section);

// Whether `section` itself holds a value called `name` (not one of the "default" values a
// lookup falls back to).
bool secconf_section_holds(secconf_config* conf, const char* section, const char* name);

// The session names listed in "sessions" whose sections exist, in list order.
STACK_OF(OPENSSL_CSTRING)* secconf_sessions(secconf_config* conf);

// A new record of the session, or null when its section does not exist.
session_record* secconf_get_session(secconf_config* conf, const char* name);

// Writes the session and lists it in "sessions". Required texts (port, server, serverport,
// cert, root, key) must be set; optional texts that are null are left as they were. On
// failure a new session leaves no trace and an existing one keeps its earlier values.
int secconf_put_session(secconf_config* conf, const session_record* session);

// Removes the session from "sessions" and deletes its section; 1 when the section was
// deleted.
int secconf_delete_session(secconf_config* conf, const char* name);

// The partner entry values of the session in section order: the pattern, then TAB-separated
// the mapped name, address and netmask where given.
STACK_OF(OPENSSL_CSTRING)* secconf_get_partners(secconf_config* conf, const char* session);

// Stores a partner entry, replacing one with the same pattern. `fields` is a null-terminated
// list (mapped name, address, netmask; earlier ones as "" when only later ones are given),
// or null for the pattern alone.
int secconf_put_partner(secconf_config* conf, const char* session, const char* pattern,
                        const char* const* fields);

// 1 when the session's entry for `pattern` existed and was deleted.
int secconf_delete_partner(secconf_config* conf, const char* session, const char* pattern);

// Deletes one value, or with a null name the whole section; 1 when something was deleted.
int secconf_delete(secconf_config* conf, const char* section, const char* name);

// The stored (encrypted, hexadecimal) text of a key, or null.
const char* secconf_get_key_text(secconf_config* conf, const char* name);

// Stores an encrypted key text (secconf_encrypt_key) under `name` in "keys", replacing one
// of that name.
int secconf_put_key_text(secconf_config* conf, const char* name, const char* text);

// Certificates of "certs" and "roots": new X509 objects (free with X509_free) or null when
// the name is missing or its text does not decode.
X509* secconf_get_cert(secconf_config* conf, const char* name);
X509* secconf_get_root(secconf_config* conf, const char* name);

// Stores a certificate under `name`, replacing one of that name.
int secconf_put_cert(secconf_config* conf, const char* name, X509* cert);
int secconf_put_root(secconf_config* conf, const char* name, X509* cert);

// DER of a certificate as hexadecimal text and back. cert_to_hex's text is freed with
// OPENSSL_free; cert_from_hex gives a new X509 or null.
X509* cert_from_hex(const char* text);
char* cert_to_hex(X509* cert);

} // namespace zub
