// The editing commands: list, delete, insert, generate key and change password.

#include "editor/cmdstate.h"

#include "editor/cmd_support.h"

#include <openssl/crypto.h>

#include <cstring>
#include <string>

namespace zub {
namespace {

int insert_certificate(cmdstate& st) {
    x509_ptr cert(load_certificate_file(st.messages, st.file_name));
    if (!cert) return 0;
    const char* name = st.session.name;
    int ok = st.object == object_type::cert ? secconf_put_cert(st.config.get(), name, cert.get())
                                            : secconf_put_root(st.config.get(), name, cert.get());
    st.modified = true;
    return ok;
}

// The names a session refers to that are not stored yet: the session is kept (the objects
// may follow), but it cannot start before they are there.
void note_missing_references(cmdstate& st) {
    const session_record& s = st.session;
    const struct {
        object_type type;
        const char* name;
    } refs[] = {{object_type::key, s.key}, {object_type::cert, s.cert}, {object_type::root, s.root}};
    for (const auto& r : refs) {
        if (secconf_section_holds(st.config.get(), section_of(r.type), r.name)) continue;
        st.notes.push_back(std::string("warning: ") + object_word(r.type) + " " + r.name +
                           " does not exist; session " + s.name +
                           " cannot start until it is inserted");
    }
}

int insert_session(cmdstate& st) {
    const bool existed = secconf_text_get_section(st.config.get(), st.session.name) != nullptr;
    int ok = secconf_put_session(st.config.get(), &st.session);
    st.modified = true;
    if (!ok) return 0;
    if (existed) st.notes.push_back(std::string("session ") + st.session.name + " replaced");
    note_missing_references(st);
    return 1;
}

int insert_partner(cmdstate& st) {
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
            if (!list_arguments_ok(st) || !require_existing(st, object_type::session, st.session.name))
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

// A delete of a name that is not stored says so; the store is asked all the same and the
// configuration counts as changed, as after every delete.
int cmd_delete(cmdstate& st) {
    if (!delete_arguments_ok(st)) return 0;
    secconf_config* conf = st.config.get();
    const char* name = st.session.name;
    int ok = 0;
    switch (st.object) {
        case object_type::key:
        case object_type::cert:
        case object_type::root:
            require_existing(st, st.object, name);
            ok = secconf_delete(conf, section_of(st.object), name);
            break;
        case object_type::session:
            require_existing(st, st.object, name);
            ok = secconf_delete_session(conf, name);
            break;
        case object_type::partner:
            if (!require_existing(st, object_type::session, name)) break;
            ok = secconf_delete_partner(conf, name, st.partner_name);
            if (!ok) cmd_message(st, "session %s has no partner %s\n", name, st.partner_name);
            break;
        default:
            illegal_operation_mode(st);
            return 0;
    }
    st.modified = true;
    return ok;
}

int cmd_insert(cmdstate& st) {
    if (!insert_arguments_ok(st)) return 0;
    switch (st.object) {
        case object_type::cert:
        case object_type::root:
            return insert_certificate(st);
        case object_type::session:
            return insert_session(st);
        case object_type::partner:
            return insert_partner(st);
        default:
            return 0;  // insert_arguments_ok has named it
    }
}

int cmd_generate_key(cmdstate& st) {
    if (!generate_arguments_ok(st)) return 0;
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
