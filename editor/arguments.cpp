// What each command needs from the request before the configuration is touched. The checks
// run before the password is asked, so a missing option is reported at once, and again at
// the start of each command, which may be called on its own.

#include "editor/cmdstate.h"

#include "editor/cmd_support.h"
#include "platform/winsock.h"
#include "secconf/secconf_values.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

namespace zub {
namespace {

// The agents listen on IPv4 only: the local address must be a dotted IPv4 address or a name
// that resolves to one. Empty means the agent's default address.
bool usable_local_address(const char* host) {
    if (!host || !*host) return true;
    if (std::strspn(host, "0123456789.") == std::strlen(host))
        return inet_addr(host) != INADDR_NONE;
    std::uint32_t address = 0;
    // 0 from the resolver call counts as success here; the address itself is dropped, since only
    // its existence matters.
    return wsa_resolve_ipv4(host, &address) == 0;
}

// Only a null pointer counts as missing, so an option given as an empty text passes. The message
// goes out through "%s", so a percent sign in it would be printed and not read as a format.
bool require(const cmdstate& st, const void* value, const char* message) {
    if (value) return true;
    cmd_message(st, "%s", message);
    return false;
}

// Tests only that the options are present; cmd_check_session_values judges their contents and is a
// separate call.
bool session_insert_arguments_ok(const cmdstate& st) {
    const session_record& s = st.session;
    const struct {
        const char* value;
        const char* message;
    } required[] = {
        {s.port, "insert session sub-command requires local port (-L)\n"},
        {s.server, "insert session sub-command requires server name (-H)\n"},
        {s.serverport, "insert session sub-command requires server port (-P)\n"},
        {s.cert, "insert session sub-command requires name of the user certificate (-B)\n"},
        {s.key, "insert session sub-command requires name of the user key (-A)\n"},
        {s.root, "insert session sub-command requires name of the root certificate (-X)\n"},
    };
    // Table order decides which message appears: with both -H and -B missing, only -H is reported.
    for (const auto& r : required)
        if (!require(st, r.value, r.message)) return false;
    return true;
}

}  // namespace

int cmd_check_session_values(const cmdstate& st) {
    const session_record& s = st.session;
    // An agent reads these only when it starts: a value it cannot use would be stored, shown
    // and installed without a word, and fail every start.
    const struct {
        const char* text;
        const char* what;
    } ports[] = {{s.port, "local port (-L)"}, {s.serverport, "server port (-P)"}};
    for (const auto& port : ports) {
        // A port that was not given passes here, as session_insert_arguments_ok is what reports it
        // missing.
        if (port.text && !usable_port_text(port.text)) {
            cmd_message(st, "%s %s is neither a port from 1 to 65535 nor a service name this "
                            "computer knows\n", port.what, port.text);
            return 0;
        }
    }
    const struct {
        int value;
        const char* what;
    } timeouts[] = {{s.timeout, "inactivity timeout (-u)"}, {s.accept_timeout, "accept timeout (-T)"}};
    for (const auto& timeout : timeouts) {
        if (timeout.value < 0) {
            cmd_message(st, "%s %d is not a whole number of seconds, 0 or more\n", timeout.what,
                        timeout.value);
            return 0;
        }
    }
    // The list is handed on as it is, even when null, so secconf_cipher_list_usable decides what
    // an unset list means.
    if (!secconf_cipher_list_usable(s.cipherlist)) {
        cmd_message(st, "cipher list (-C) %s is not one the agents take: it must name ciphers "
                        "this computer's OpenSSL knows, none of them without authentication or "
                        "encryption, and no security level below 2\n", s.cipherlist);
        return 0;
    }
    if (!secconf_sslmode_known(s.sslmode)) {
        cmd_message(st, "unknown SSL mode %d (-Z): the modes are 0, 1 and 2, each of them TLS 1.2 "
                        "or later\n", s.sslmode);
        return 0;
    }
    // With this check last, a request refused for another value never waits for a lookup of the
    // local address.
    if (!usable_local_address(s.bindaddr)) {
        cmd_message(st, "local address (-G) %s is not an IPv4 address or a name of one; the agents "
                        "listen on IPv4 only\n", s.bindaddr);
        return 0;
    }
    return 1;
}

// Partners are listed per session, so only they need a name; cmd_list repeats this check for
// partners alone.
bool list_arguments_ok(const cmdstate& st) {
    return st.object != object_type::partner ||
           require(st, st.session.name, "partner list sub-command requires session name (-N)\n");
}

// For a partner, -N names the session and -J the partner within it, so both are needed.
bool delete_arguments_ok(const cmdstate& st) {
    if (!require(st, st.session.name, "delete sub-command requires object name (-N)\n")) return false;
    return st.object != object_type::partner ||
           require(st, st.partner_name, "partner delete sub-command requires partner name (-J)\n");
}

bool insert_arguments_ok(const cmdstate& st) {
    if (!require(st, st.session.name, "insert sub-command requires object name (-N)\n")) return false;
    switch (st.object) {
        case object_type::cert:
        case object_type::root:
            return require(st, st.file_name, "input file name (-I) is missing\n");
        case object_type::session:
            return session_insert_arguments_ok(st);
        case object_type::partner:
            return require(st, st.partner_name, "insert parent sub-command requires partner name (-J)\n");
        // Keys end up here: they enter the configuration through generate_key, not insert.
        // cmd_insert relies on this message, as its own default case returns 0 silently.
        default:
            illegal_operation_mode(st);
            return false;
    }
}

// The key size is not looked at here; cmd_generate_key passes it on to secconf_generate_key.
bool generate_arguments_ok(const cmdstate& st) {
    return require(st, st.session.name, "generate sub-command requires object name (-N)\n");
}

bool request_arguments_ok(const cmdstate& st) {
    if (!require(st, st.session.name, "request sub-command requires object name (-N)\n")) return false;
    if (st.object != object_type::key) {
        illegal_operation_mode(st);
        return false;
    }
    if (!require(st, st.file_name, "output file name (-O) is missing\n")) return false;
    if (!require(st, st.subject, "request sub-command requires subject name (-D)\n")) return false;
    // The subject is parsed only to see whether it can be; the result is a temporary that ends
    // with this statement, and nothing is kept in the record.
    if (x509_name_ptr(parse_dn(st.subject))) return true;
    cmd_message(st, "invalid distinguished name \"%s\"\n", st.subject);
    return false;
}

bool view_arguments_ok(const cmdstate& st) {
    return require(st, st.session.name, "view sub-command requires object name (-N)\n");
}

int cmd_check_request(const cmdstate& st) {
    const char* name = st.session.name;
    // A null name passes, because list_all and similar commands need none; the commands that do
    // need one report it below.
    if (name && !secconf_valid_object_name(name)) {
        cmd_message(st, "illegal object name: \"%s\"\n", name);
        return 0;
    }
    switch (st.command) {
        case command_type::list: return list_arguments_ok(st);
        case command_type::remove: return delete_arguments_ok(st);
        case command_type::insert: return insert_arguments_ok(st);
        case command_type::generate_key: return generate_arguments_ok(st);
        case command_type::request: return request_arguments_ok(st);
        case command_type::view: return view_arguments_ok(st);
        // These need no option checked here; cmd_change_password tests its object type and
        // passwords itself.
        case command_type::view_all:
        case command_type::list_all:
        case command_type::change_password:
            return 1;
        // Also catches command_type::none. cmd_execute counts on this message and adds none of its
        // own.
        default:
            cmd_message(st, "illegal command\n");
            return 0;
    }
}

}  // namespace zub
