#pragma once
// Small helpers shared by the command layer's sources.

#include "editor/cmdstate.h"

#include <openssl/safestack.h>

#include <cstdarg>
#include <cstring>
#include <memory>

namespace zub {

// Writes a message to the record's message BIO (nothing when it has none).
inline void cmd_message(const cmdstate& st, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
inline void cmd_message(const cmdstate& st, const char* format, ...) {
    if (!st.messages) return;
    va_list args;
    va_start(args, format);
    BIO_vprintf(st.messages, format, args);
    va_end(args);
}

// The checks of cmd_check_request by command; each writes the first problem it finds.
bool list_arguments_ok(const cmdstate& st);
bool delete_arguments_ok(const cmdstate& st);
bool insert_arguments_ok(const cmdstate& st);
bool generate_arguments_ok(const cmdstate& st);
bool request_arguments_ok(const cmdstate& st);
bool view_arguments_ok(const cmdstate& st);

inline void illegal_operation_mode(const cmdstate& st) { cmd_message(st, "illegal operation mode\n"); }

// The store's lists of texts: the list is ours to free, its items are the configuration's.
struct name_list_free {
    void operator()(STACK_OF(OPENSSL_CSTRING)* list) const noexcept { sk_OPENSSL_CSTRING_free(list); }
};
using name_list_ptr = std::unique_ptr<STACK_OF(OPENSSL_CSTRING), name_list_free>;

// The section that holds an object type's values ("keys", "certs", "roots"), or null.
inline const char* section_of(object_type type) {
    switch (type) {
        case object_type::key: return secconf_keys_section;
        case object_type::cert: return secconf_certs_section;
        case object_type::root: return secconf_roots_section;
        default: return nullptr;
    }
}

// How messages name an object type.
inline const char* object_word(object_type type) {
    switch (type) {
        case object_type::key: return "key";
        case object_type::cert: return "user certificate";
        case object_type::root: return "root certificate";
        case object_type::session: return "session";
        default: return "object";
    }
}

// Whether the named key, certificate, root certificate or session is stored; when it is not,
// says so ("session web does not exist") and answers false.
inline bool require_existing(const cmdstate& st, object_type type, const char* name) {
    const bool found = type == object_type::session
                           ? secconf_text_get_section(st.config.get(), name) != nullptr
                           : secconf_section_holds(st.config.get(), section_of(type), name);
    if (!found) cmd_message(st, "%s %s does not exist\n", object_word(type), name);
    return found;
}

}  // namespace zub
