#pragma once
// Small helpers shared by the command layer's sources.

#include "editor/cmdstate.h"

#include <openssl/safestack.h>

#include <cstdarg>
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

}  // namespace zub
