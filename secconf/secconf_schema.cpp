/*
 * Maps sessions, partners, keys and certificates onto the sections and values of the configuration
 * text. A session is a section of its own plus an entry in the comma-separated list kept in the
 * default section, and both have to change together; storing a session takes a snapshot first and
 * puts it back if a write fails. Partners are values inside the session's section, told apart by a
 * name prefix, while keys and certificates are hexadecimal values in fixed sections. Names and
 * values found here by walking a section are handed out as pointers into the configuration, so
 * they must not be used after that entry is replaced or deleted.
 */
#include "secconf/secconf_schema.h"

#include "secconf/ossl_ptr.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zub {

namespace {

// Longest list item that secconf_sessions looks up: 255 characters pass, 256 are skipped.
constexpr std::size_t max_session_name_in_list = 255;

// Spelled out as ASCII ranges so that the answer does not depend on the locale.
bool is_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// These names have another use as sections: a session called "keys" would mix its values with the
// stored keys. The comparison is exact, so "Keys" is not reserved.
bool is_reserved_name(std::string_view name)
{
    static constexpr std::string_view reserved[] = {"default", "keys", "certs", "roots", "ENV"};
    return std::find(std::begin(reserved), std::end(reserved), name) != std::end(reserved);
}

// Turns the text layer's 0 for success into true, so that writes can be chained with &&.
bool put(secconf_config* conf, const char* section, const char* name, const char* value)
{
    return secconf_text_put(conf, section, name, value) == 0;
}

// The value of `name` in `section` itself, without the fall-back to "default" of ordinary
// lookups: keys and certificates are only ever found in their own sections.
const char* find_in_section(const secconf_config* conf, const char* section, const char* name)
{
    // Comparing a std::string with a null pointer is undefined, so null must be stopped before the
    // loop.
    if (!name)
        return nullptr;
    const secconf_value_list* values = secconf_text_get_section(conf, section);
    if (!values)
        return nullptr;
    for (const secconf_value& value : *values) {
        if (value.name == name)
            return value.value.c_str();
    }
    return nullptr;
}

cstring_stack_ptr new_list() { return cstring_stack_ptr(sk_OPENSSL_CSTRING_new_null()); }

bool push(STACK_OF(OPENSSL_CSTRING)* list, const char* text)
{
    return sk_OPENSSL_CSTRING_push(list, text) > 0;
}

// The items of the "sessions" list, split at ",", empty ones included.
std::vector<std::string_view> session_list_items(const char* list)
{
    // The items are views into `list`, which must stay unchanged while they are in use. "a,,b"
    // gives "a", "" and "b"; an empty text gives one empty item.
    std::vector<std::string_view> items;
    std::string_view rest(list);
    while (true) {
        // Without a further comma `find` gives npos, and `substr` then takes the whole remainder
        // as the last item.
        const std::size_t comma = rest.find(',');
        items.push_back(rest.substr(0, comma));
        if (comma == std::string_view::npos)
            return items;
        rest.remove_prefix(comma + 1);
    }
}

// Null means that the value does not exist, which callers treat differently from an empty list.
const char* session_list(const secconf_config* conf)
{
    return find_in_section(conf, secconf_default_section, secconf_sessions_value);
}

// Adds a name once: "a,b" with "c" becomes "a,b,c", with "b" it stays as it is and the answer is
// still true. A missing or empty list becomes just the name, without a leading comma.
bool add_to_session_list(secconf_config* conf, const char* name)
{
    const char* list = session_list(conf);
    if (!list)
        return put(conf, secconf_default_section, secconf_sessions_value, name);
    const auto items = session_list_items(list);
    if (std::find(items.begin(), items.end(), name) != items.end())
        return true;
    // Built as a separate string because `list` is the configuration's own text, which the write
    // below replaces.
    std::string extended = list;
    if (!extended.empty())
        extended += ',';
    extended += name;
    return put(conf, secconf_default_section, secconf_sessions_value, extended.c_str());
}

// A copy of what a session write may change, put back when the write fails half-way.
class session_snapshot {
public:
    // Copies the list and the section's values as strings, since the configuration's own texts may
    // be gone by the time of a restore. A session that does not exist yet simply leaves `values_`
    // empty.
    session_snapshot(const secconf_config* conf, const char* name) : name_(name)
    {
        if (const char* list = session_list(conf))
            list_ = list;
        if (const secconf_value_list* values = secconf_text_get_section(conf, name)) {
            for (const secconf_value& value : *values)
                values_.emplace_back(value.name, value.value);
        }
    }

    // Removes the section first, so that values added by the failed write disappear, then puts the
    // old ones back in their former order. For a session that was new, nothing is put back.
    void restore(secconf_config* conf) const
    {
        secconf_text_delete(conf, name_.c_str(), nullptr);
        for (const auto& [name, value] : values_)
            put(conf, name_.c_str(), name.c_str(), value.c_str());
        if (list_)
            put(conf, secconf_default_section, secconf_sessions_value, list_->c_str());
        else
            secconf_text_delete(conf, secconf_default_section, secconf_sessions_value);
    }

private:
    std::string name_;
    // Empty when there was no list at all; restore then deletes the value instead of leaving an
    // empty one behind.
    std::optional<std::string> list_;
    std::vector<std::pair<std::string, std::string>> values_;
};

// Must name the same six texts that write_session_values passes to `text`, because that helper
// does not test for null. Only null is refused here; an empty text passes.
bool has_required_texts(const session_record& s)
{
    return s.port && s.server && s.serverport && s.cert && s.root && s.key;
}

// Stops at the first write that fails and leaves the earlier ones in place; secconf_put_session
// undoes them through its snapshot.
bool write_session_values(secconf_config* conf, const session_record& s)
{
    const char* section = s.name;
    auto text = [&](const char* key, const char* value) { return put(conf, section, key, value); };
    // A null text counts as success and writes nothing.
    auto optional_text = [&](const char* key, const char* value) {
        return !value || put(conf, section, key, value);
    };
    // Stores any non-zero value as "1", so a flag of 5 reads back as 1.
    auto flag = [&](const char* key, int value) { return put(conf, section, key, value ? "1" : "0"); };
    auto number = [&](const char* key, int value) {
        return put(conf, section, key, std::to_string(value).c_str());
    };
    return text("port", s.port) && optional_text("bindaddr", s.bindaddr) &&
           text("server", s.server) && text("serverport", s.serverport) &&
           optional_text("cipherlist", s.cipherlist) && text("cert", s.cert) &&
           text("root", s.root) && flag("multicall", s.multicall) &&
           flag("nodelay", s.nodelay) && flag("minres", s.minres) &&
           flag("autoclose", s.autoclose) && optional_text("command", s.command) &&
           optional_text("login", s.login) && flag("cache", s.cache) &&
           number("timeout", s.timeout) && number("accept_timeout", s.accept_timeout) &&
           text("key", s.key) && number("sslmode", s.sslmode) &&
           flag("noclientauth", s.noclientauth);
}

// Derives the value name from the pattern's bytes, so a pattern may hold characters that would not
// suit a name: "a*" gives the prefix followed by "612A". The same pattern gives the same name,
// which is how storing replaces a partner and deleting finds it.
std::string partner_value_name(const char* pattern)
{
    const std::size_t length = std::strlen(pattern);
    // One byte more than the digits, as for the other hex_encode targets; the resize below drops
    // it so that the name ends at its last digit.
    std::string hex(2 * length + 1, '\0');
    hex_encode(reinterpret_cast<const unsigned char*>(pattern), hex.data(), length);
    hex.resize(2 * length);
    return secconf_partner_prefix + hex;
}

} // namespace

// Null and empty text both pass, so a caller that needs a name must test for its presence
// separately.
int secconf_valid_object_name(const char* name)
{
    if (!name)
        return 1;
    const std::string_view text(name);
    return std::all_of(text.begin(), text.end(), is_name_char) && !is_reserved_name(text);
}

// The stack borrows the names from the configuration's entries: free the stack, not the strings. A
// missing section gives an empty stack, while null means that memory ran out.
STACK_OF(OPENSSL_CSTRING)* secconf_value_names(secconf_config* conf, const char* section)
{
    cstring_stack_ptr names = new_list();
    if (!names)
        return nullptr;
    if (const secconf_value_list* values = secconf_text_get_section(conf, section)) {
        for (const secconf_value& value : *values) {
            if (!push(names.get(), value.name.c_str()))
                return nullptr;
        }
    }
    return names.release();
}

// Looks in the named section alone. `name` must not be null, as it is compared with a std::string.
bool secconf_section_holds(secconf_config* conf, const char* section, const char* name)
{
    const secconf_value_list* values = secconf_text_get_section(conf, section);
    return values != nullptr &&
           std::any_of(values->begin(), values->end(),
                       [name](const secconf_value& value) { return value.name == name; });
}

// Follows the order of the list and leaves out items without a section: "a,,b" gives just "a" when
// section "b" does not exist. With no list the result is an empty stack, not null.
STACK_OF(OPENSSL_CSTRING)* secconf_sessions(secconf_config* conf)
{
    cstring_stack_ptr names = new_list();
    if (!names)
        return nullptr;
    const char* list = session_list(conf);
    if (!list)
        return names.release();
    for (std::string_view item : session_list_items(list)) {
        if (item.empty() || item.size() > max_session_name_in_list)
            continue;
        // A view into the list has no terminator after the item, so the lookup needs a copy.
        const std::string name(item);
        const char* section_name = secconf_text_section_name(conf, name.c_str());
        // Pushes the text returned by the lookup, because the local `name` is gone at the end of
        // this round.
        if (section_name && !push(names.get(), section_name))
            return nullptr;
    }
    return names.release();
}

session_record* secconf_get_session(secconf_config* conf, const char* name)
{
    const char* section = name ? secconf_text_section_name(conf, name) : nullptr;
    if (!section)
        return nullptr;
    auto* s = static_cast<session_record*>(OPENSSL_zalloc(sizeof(session_record)));
    if (!s)
        return nullptr;
    // Unlike find_in_section, these are ordinary lookups that can fall back to the "default"
    // section. Writing the record back with secconf_put_session then stores such inherited values
    // in the session's own section.
    auto text = [&](const char* key) { return secconf_text_get_string(conf, section, key); };
    auto number = [&](const char* key) { return secconf_text_get_number(conf, section, key); };
    s->name = section;
    s->bindaddr = text("bindaddr");
    s->port = text("port");
    s->server = text("server");
    s->serverport = text("serverport");
    s->cipherlist = text("cipherlist");
    s->cert = text("cert");
    s->root = text("root");
    s->key = text("key");
    s->multicall = number("multicall");
    s->command = text("command");
    s->minres = number("minres");
    s->autoclose = number("autoclose");
    s->login = text("login");
    s->cache = number("cache");
    s->timeout = number("timeout");
    s->accept_timeout = number("accept_timeout");
    s->nodelay = number("nodelay");
    s->sslmode = number("sslmode");
    s->noclientauth = number("noclientauth");
    return s;
}

int secconf_put_session(secconf_config* conf, const session_record* session)
{
    // Refused before anything is touched, so these failures need no restore.
    if (!conf || !session || !session->name || is_reserved_name(session->name) ||
        !has_required_texts(*session))
        return 0;
    // The record's texts may be the configuration's own (a record read and written back):
    // work from a copy of the name, since rewriting the list may replace it.
    const std::string name = session->name;
    session_record copy = *session;
    copy.name = name.c_str();
    // Must be taken before the list is extended, or a restore would bring back the changed list.
    const session_snapshot before(conf, name.c_str());
    if (add_to_session_list(conf, name.c_str()) && write_session_values(conf, copy))
        return 1;
    before.restore(conf);
    return 0;
}

// Rebuilds the list without the name, then deletes the section. Empty items go too: "a,b,,c"
// without "b" becomes "a,c". Without a list the answer is 0 and the section is not touched.
int secconf_delete_session(secconf_config* conf, const char* name)
{
    const char* list = session_list(conf);
    if (!list || !name)
        return 0;
    std::string kept;
    for (std::string_view item : session_list_items(list)) {
        if (item.empty() || item == name)
            continue;
        if (!kept.empty())
            kept += ',';
        kept += item;
    }
    const std::string section = name; // `name` may be the section's own text
    put(conf, secconf_default_section, secconf_sessions_value, kept.c_str());
    return secconf_text_delete(conf, section.c_str(), nullptr) == 0;
}

// Returns the stored values, each a pattern followed by its tab-separated fields, borrowed from
// the configuration. A null or unknown session gives an empty stack.
STACK_OF(OPENSSL_CSTRING)* secconf_get_partners(secconf_config* conf, const char* session)
{
    cstring_stack_ptr partners = new_list();
    if (!partners)
        return nullptr;
    const secconf_value_list* values = session ? secconf_text_get_section(conf, session) : nullptr;
    if (values) {
        for (const secconf_value& value : *values) {
            if (value.name.starts_with(secconf_partner_prefix) &&
                !push(partners.get(), value.value.c_str()))
                return nullptr;
        }
    }
    return partners.release();
}

// Stores the pattern and its fields as one tab-separated value: "a*" with "x" and "y" becomes
// "a*", tab, "x", tab, "y". The pattern is kept in front as readable text, although the value's
// name already encodes it.
int secconf_put_partner(secconf_config* conf, const char* session, const char* pattern,
                        const char* const* fields)
{
    if (!session || !pattern)
        return 0;
    std::string value = pattern;
    // The array ends at its first null pointer; a null `fields` stores the pattern alone.
    for (const char* const* field = fields; field && *field; ++field) {
        value += '\t';
        value += *field;
    }
    return put(conf, session, partner_value_name(pattern).c_str(), value.c_str());
}

int secconf_delete_partner(secconf_config* conf, const char* session, const char* pattern)
{
    // The name is computed with strlen, so a null pattern must not get that far.
    if (!session || !pattern)
        return 0;
    return secconf_text_delete(conf, session, partner_value_name(pattern).c_str()) == 0;
}

// A null `name` removes the whole section, as the session code above does. Nothing here protects
// the reserved sections.
int secconf_delete(secconf_config* conf, const char* section, const char* name)
{
    return secconf_text_delete(conf, section, name) == 0;
}

const char* secconf_get_key_text(secconf_config* conf, const char* name)
{
    return find_in_section(conf, secconf_keys_section, name);
}

int secconf_put_key_text(secconf_config* conf, const char* name, const char* text)
{
    return put(conf, secconf_keys_section, name, text);
}

// Parses a new certificate on each call, which the caller must free. A name that is not in the
// section gives null, because cert_from_hex passes null through.
X509* secconf_get_cert(secconf_config* conf, const char* name)
{
    return cert_from_hex(find_in_section(conf, secconf_certs_section, name));
}

X509* secconf_get_root(secconf_config* conf, const char* name)
{
    return cert_from_hex(find_in_section(conf, secconf_roots_section, name));
}

namespace {

// Shared by user and root certificates, which differ only in their section. A null certificate
// yields no text and so gives 0 without a write.
int put_certificate(secconf_config* conf, const char* section, const char* name, X509* cert)
{
    ossl_text_ptr text(cert_to_hex(cert));
    return text && put(conf, section, name, text.get());
}

} // namespace

int secconf_put_cert(secconf_config* conf, const char* name, X509* cert)
{
    return put_certificate(conf, secconf_certs_section, name, cert);
}

int secconf_put_root(secconf_config* conf, const char* name, X509* cert)
{
    return put_certificate(conf, secconf_roots_section, name, cert);
}

X509* cert_from_hex(const char* text)
{
    if (!text)
        return nullptr;
    std::vector<unsigned char> der(std::strlen(text) / 2);
    if (!hex_decode(text, der.data(), der.size()))
        return nullptr;
    // d2i_X509 advances the pointer it is given, so it gets its own and the vector keeps the
    // start.
    const unsigned char* p = der.data();
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

char* cert_to_hex(X509* cert)
{
    if (!cert)
        return nullptr;
    // Starting from null makes i2d_X509 allocate the buffer, which is freed below whether or not
    // the text could be allocated.
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert, &der);
    if (length <= 0)
        return nullptr;
    auto* text = static_cast<char*>(OPENSSL_malloc(2 * static_cast<std::size_t>(length) + 1));
    if (text)
        hex_encode(der, text, static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return text;
}

} // namespace zub
