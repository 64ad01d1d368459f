// The editing commands: list, delete, insert, generate key and change password.

#include "editor/cmdstate.h"

#include "editor/cmd_support.h"

#include <openssl/crypto.h>

#include <cstring>

namespace zub {
namespace {

bool require_object_name(const cmdstate& st, const char* message) {
    if (st.session.name) return true;
    cmd_message(st, "%s", message);
    return false;
}

int insert_certificate(cmdstate& st) {
    x509_ptr cert(load_certificate_file(st.messages, st.file_name));
    if (!cert) return 0;
    const char* name = st.session.name;
    int ok = st.object == object_type::cert ? secconf_put_cert(st.config.get(), name, cert.get())
                                            : secconf_put_root(st.config.get(), name, cert.get());
    st.modified = true;
    return ok;
}

int insert_session(cmdstate& st) {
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
    for (const auto& r : required) {
        if (!r.value) {
            cmd_message(st, "%s", r.message);
            return 0;
        }
    }
    int ok = secconf_put_session(st.config.get(), &s);
    st.modified = true;
    return ok;
}

int insert_partner(cmdstate& st) {
    if (!st.partner_name) {
        cmd_message(st, "insert parent sub-command requires partner name (-J)\n");
        return 0;
    }
    int ok = secconf_put_partner(st.config.get(), st.session.name, st.partner_name,
                                 st.partner_fields);
    st.modified = true;
    return ok;
}

}  // namespace

int cmd_list(cmdstate& st) {
    st.list_result.clear();
    name_list_ptr names;
    switch (st.object) {
        case object_type::key:
        case object_type::cert:
        case object_type::root:
            names.reset(secconf_value_names(st.config.get(), section_of(st.object)));
            break;
        case object_type::session:
            names.reset(secconf_sessions(st.config.get()));
            break;
        case object_type::partner:
            if (!require_object_name(st, "partner list sub-command requires session name (-N)\n"))
                return 0;
            names.reset(secconf_get_partners(st.config.get(), st.session.name));
            break;
        default:
            illegal_operation_mode(st);
            return 0;
    }
    if (!names) return 0;
    for (int i = 0; i < sk_OPENSSL_CSTRING_num(names.get()); ++i) {
        const char* item = sk_OPENSSL_CSTRING_value(names.get(), i);
        if (item) st.list_result.emplace_back(item);
    }
    return 1;
}

int cmd_delete(cmdstate& st) {
    if (!require_object_name(st, "delete sub-command requires object name (-N)\n")) return 0;
    secconf_config* conf = st.config.get();
    const char* name = st.session.name;
    int ok = 0;
    switch (st.object) {
        case object_type::key:
        case object_type::cert:
        case object_type::root:
            ok = secconf_delete(conf, section_of(st.object), name);
            break;
        case object_type::session:
            ok = secconf_delete_session(conf, name);
            break;
        case object_type::partner:
            if (!st.partner_name) {
                cmd_message(st, "partner delete sub-command requires partner name (-J)\n");
                return 0;
            }
            ok = secconf_delete_partner(conf, name, st.partner_name);
            break;
        default:
            illegal_operation_mode(st);
            return 0;
    }
    st.modified = true;
    return ok;
}

int cmd_insert(cmdstate& st) {
    if (!require_object_name(st, "insert sub-command requires object name (-N)\n")) return 0;
    switch (st.object) {
        case object_type::cert:
        case object_type::root:
            return insert_certificate(st);
        case object_type::session:
            return insert_session(st);
        case object_type::partner:
            return insert_partner(st);
        default:
            illegal_operation_mode(st);
            return 0;
    }
}

int cmd_generate_key(cmdstate& st) {
    if (!require_object_name(st, "generate sub-command requires object name (-N)\n")) return 0;
    // A new key under a stored name would silently orphan the certificates made for the old
    // one; the old key has to be deleted on purpose first.
    if (secconf_get_key_text(st.config.get(), st.session.name)) {
        cmd_message(st, "key %s already exists; delete it first\n", st.session.name);
        return 0;
    }
    int ok = secconf_generate_key(st.config.get(), st.session.name, st.key_bits, st.password,
                                  st.cipher_name, st.progress, st.messages);
    st.modified = true;
    return ok;
}

int cmd_change_password(cmdstate& st) {
    if (st.object != object_type::password) {
        illegal_operation_mode(st);
        return 0;
    }
    if (!st.new_password || !st.password) return 0;
    const std::size_t len = std::strlen(st.new_password);
    if (len >= password_buffer_size) {
        cmd_message(st, "new password too long (at most %zu characters)\n", password_buffer_size - 1);
        return 0;
    }
    if (!secconf_rekey(st.config.get(), st.password, st.cipher_name, st.new_password,
                       st.cipher_name))
        return 0;
    st.modified = true;
    // The next save writes the file under the new password. Nothing of the old one may stay
    // behind the new one's terminator.
    OPENSSL_cleanse(st.password, password_buffer_size);
    std::memcpy(st.password, st.new_password, len + 1);
    return 1;
}

}  // namespace zub
