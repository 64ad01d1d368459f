/*
 * Checks how session records, partner entries, certificates and key texts are stored as sections
 * and values of a configuration, and how they are read back. The tests write through the typed
 * calls, then look at the raw stored text with value_of and names_in, so the stored form is pinned
 * down along with the round trip. Where the file text itself matters, the configuration goes
 * through reloaded before it is read again. Mind the two result conventions: the typed put and
 * delete calls give 1 on success and 0 on refusal, while secconf_text_put gives 0 on success.
 */
#include "secconf/secconf_schema.h"

#include "secconf/ossl_ptr.h"
#include "test_certs.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <openssl/err.h>

#include <optional>
#include <string>
#include <vector>

namespace zub {
namespace {

using test::config_ptr;
using test::new_config;
using test::reloaded;

// Quoting keeps three cases apart in a comparison: a null pointer gives null, an empty string
// gives a pair of quotes, and the text null gives the same word inside quotes.
std::string text_or_null(const char* text) { return text ? std::string("\"") + text + "\"" : "null"; }

// Consumes the list: the strings are copied and the stack is freed, so the caller must not use the
// list again. A null list gives an empty vector, which means a test cannot tell the two apart
// through this helper.
std::vector<std::string> to_vector(STACK_OF(OPENSSL_CSTRING)* list)
{
    std::vector<std::string> items;
    for (int i = 0; list && i < sk_OPENSSL_CSTRING_num(list); ++i)
        items.emplace_back(sk_OPENSSL_CSTRING_value(list, i));
    // Releases the stack's own memory but not the strings it points to; a null list is accepted.
    sk_OPENSSL_CSTRING_free(list);
    return items;
}

// Walks the values listed in the section itself, so a value that exists only in "default" is not
// found under another section, unlike in secconf_get_session. A missing section and a missing name
// both give nullopt, while a stored empty value gives an empty string.
std::optional<std::string> value_of(const secconf_config* conf, const char* section, const char* name)
{
    const secconf_value_list* values = secconf_text_get_section(conf, section);
    if (values) {
        for (const secconf_value& v : *values) {
            if (v.name == name)
                return v.value;
        }
    }
    return std::nullopt;
}

// Gives the names in stored order. The cast is needed because secconf_value_names takes a
// non-const configuration, while the callers' view here is read-only.
std::vector<std::string> names_in(const secconf_config* conf, const char* section)
{
    return to_vector(secconf_value_names(const_cast<secconf_config*>(conf), section));
}

// Turns each record into one vector of texts and one of numbers, so texts compare by content
// instead of by address and a failure prints both records whole. A field added to session_record
// goes unchecked until it is listed here.
void expect_same_session(const session_record& got, const session_record& want)
{
    auto texts = [](const session_record& s) {
        return std::vector<std::string>{
            text_or_null(s.name), text_or_null(s.bindaddr), text_or_null(s.port),
            text_or_null(s.server), text_or_null(s.serverport), text_or_null(s.cipherlist),
            text_or_null(s.cert), text_or_null(s.root), text_or_null(s.key),
            text_or_null(s.command), text_or_null(s.login)};
    };
    auto numbers = [](const session_record& s) {
        return std::vector<int>{s.multicall, s.minres, s.autoclose, s.cache, s.timeout,
                                s.accept_timeout, s.nodelay, s.sslmode, s.noclientauth};
    };
    EXPECT_EQ(texts(got), texts(want));
    EXPECT_EQ(numbers(got), numbers(want));
}

// Gives the texts a put insists on and leaves bindaddr, cipherlist, command and login unset; tests
// add just the fields they are about.
session_record minimal_session(const char* name)
{
    return test::session_using(name, "rootcert", "usercert", "userkey");
}

// Pairs each written record with the record expected back, since the two differ where storing
// normalises a value.
TEST(SessionRecords, RoundTripThroughTheFileText)
{
    session_record full{};
    full.name = "full_1";
    full.bindaddr = "127.0.0.1";
    full.port = "9000";
    full.server = "srv";
    full.serverport = "21";
    full.cipherlist = "EDH:HIGH:!aNULL";
    full.cert = "c";
    full.root = "r";
    full.key = "k";
    full.multicall = 1;
    // Quotes, a dollar sign, a hash and a final backslash can all carry meaning in configuration
    // text, so this value survives the reload only if writing and parsing agree on how to escape
    // them.
    full.command = "run \"this\" $HOME # now\\";
    full.minres = 1;
    full.autoclose = 1;
    full.login = "ftp";
    full.cache = 1;
    full.timeout = 300;
    full.accept_timeout = 45;
    full.nodelay = 1;
    // Stays 2 after the round trip: sslmode is kept as a number and is not reduced to 0 or 1 as
    // the flags below are.
    full.sslmode = 2;
    full.noclientauth = 1;

    // Flags are stored as truth values: multicall 7, cache -1 and noclientauth 2 all come back as
    // 1.
    session_record flags_as_any_nonzero = minimal_session("flags");
    flags_as_any_nonzero.multicall = 7;
    flags_as_any_nonzero.cache = -1;
    flags_as_any_nonzero.noclientauth = 2;
    session_record flags_read = flags_as_any_nonzero;
    flags_read.multicall = 1;
    flags_read.cache = 1;
    flags_read.noclientauth = 1;

    // An empty text must come back as an empty text and not as null; text_or_null makes that
    // difference visible.
    session_record empty_texts = minimal_session("empty_texts");
    empty_texts.login = "";
    empty_texts.cipherlist = "";

    struct Case {
        session_record written;
        session_record read;
    };
    const Case cases[] = {
        {full, full},
        {minimal_session("minimal"), minimal_session("minimal")},
        {flags_as_any_nonzero, flags_read},
        {empty_texts, empty_texts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written.name);
        // A new configuration for each case keeps the session list checked at the end down to this
        // one name.
        config_ptr conf = new_config();
        ASSERT_EQ(secconf_put_session(conf.get(), &c.written), 1);
        config_ptr back = reloaded(conf.get());
        ASSERT_TRUE(back);
        session_record_ptr got(secconf_get_session(back.get(), c.written.name));
        ASSERT_TRUE(got);
        expect_same_session(*got, c.read);
        EXPECT_EQ(to_vector(secconf_sessions(back.get())), std::vector<std::string>{c.written.name});
    }
}

// Fixes the order in which a put writes its values. The order is neither alphabetical nor grouped
// by type: key, for instance, comes after accept_timeout.
TEST(SessionRecords, ValuesAreWrittenInTheFileOrder)
{
    config_ptr conf = new_config();
    session_record s = minimal_session("s");
    s.bindaddr = "0.0.0.0";
    s.cipherlist = "HIGH";
    s.command = "cmd";
    s.login = "http";
    s.timeout = 10;
    s.accept_timeout = 20;
    s.sslmode = 1;
    ASSERT_EQ(secconf_put_session(conf.get(), &s), 1);
    // Numbers are written even when they are zero, so nodelay and multicall appear although the
    // record never sets them.
    const std::vector<std::string> order = {
        "port", "bindaddr", "server", "serverport", "cipherlist", "cert", "root",
        "multicall", "nodelay", "minres", "autoclose", "command", "login", "cache",
        "timeout", "accept_timeout", "key", "sslmode", "noclientauth"};
    EXPECT_EQ(names_in(conf.get(), "s"), order);
    EXPECT_EQ(value_of(conf.get(), "s", "multicall"), "0");
    EXPECT_EQ(value_of(conf.get(), "s", "timeout"), "10");
    EXPECT_EQ(value_of(conf.get(), "s", "sslmode"), "1");

    config_ptr bare = new_config();
    session_record minimal = minimal_session("m");
    ASSERT_EQ(secconf_put_session(bare.get(), &minimal), 1);
    // An unset optional text leaves no value at all, which keeps it distinct from one stored as an
    // empty string.
    for (const char* optional : {"bindaddr", "cipherlist", "command", "login"})
        EXPECT_EQ(value_of(bare.get(), "m", optional), std::nullopt) << optional;
}

// Shows the lookup order for a record's fields: port comes from the section itself, server and
// timeout from "default", and key, found in neither, is null.
TEST(SessionRecords, MissingValuesFallBackToDefault)
{
    config_ptr conf = new_config();
    ASSERT_EQ(secconf_text_put(conf.get(), "lean", "port", "1"), 0);
    // A null section name stores the value where the fallback finds it.
    ASSERT_EQ(secconf_text_put(conf.get(), nullptr, "server", "fallback.example"), 0);
    ASSERT_EQ(secconf_text_put(conf.get(), nullptr, "timeout", "12"), 0);
    session_record_ptr s(secconf_get_session(conf.get(), "lean"));
    ASSERT_TRUE(s);
    EXPECT_STREQ(s->port, "1");
    EXPECT_STREQ(s->server, "fallback.example");
    EXPECT_EQ(s->timeout, 12);
    EXPECT_EQ(s->key, nullptr);
    // The fallback fills gaps in an existing section but does not make up a session: without a
    // section of that name the result is null, although "default" holds values by now.
    EXPECT_EQ(secconf_get_session(conf.get(), "absent"), nullptr);
    EXPECT_EQ(secconf_get_session(conf.get(), nullptr), nullptr);
}

// Each step's resulting "sessions" value (nullopt: absent) and listed sessions.
TEST(SessionList, FollowsWritesAndDeletes)
{
    enum Op { put, del };
    // The steps run in turn on one configuration, so each row's expectation depends on the rows
    // before it.
    struct Step {
        Op op;
        const char* name;
        int result;
        std::optional<std::string> list;
        std::vector<std::string> listed;
    };
    // Worked through: deleting from a new configuration creates no list; putting "a" a second time
    // succeeds but leaves "a,b" without a duplicate; deleting the last name leaves an empty value
    // instead of removing it, and the next put then gives "c" with no leading comma.
    const Step steps[] = {
        {del, "a", 0, std::nullopt, {}},
        {put, "a", 1, "a", {"a"}},
        {put, "b", 1, "a,b", {"a", "b"}},
        {put, "a", 1, "a,b", {"a", "b"}},
        {del, "a", 1, "b", {"b"}},
        {del, "a", 0, "b", {"b"}},
        {del, "b", 1, "", {}},
        {put, "c", 1, "c", {"c"}},
    };
    config_ptr conf = new_config();
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.op == put ? "put " : "delete ") + step.name);
        session_record s = minimal_session(step.name);
        const int result = step.op == put ? secconf_put_session(conf.get(), &s)
                                          : secconf_delete_session(conf.get(), step.name);
        EXPECT_EQ(result, step.result);
        EXPECT_EQ(value_of(conf.get(), "default", "sessions"), step.list);
        EXPECT_EQ(to_vector(secconf_sessions(conf.get())), step.listed);
        // Whether or not the delete found anything, no section of that name may remain.
        if (step.op == del) {
            EXPECT_EQ(secconf_text_get_section(conf.get(), step.name), nullptr);
        }
    }
}

TEST(SessionList, ListsOnlyNamedSessionsWithSections)
{
    config_ptr conf = new_config();
    // This name gets a section of its own below, so its length is the one thing that can keep it
    // out of the listing.
    const std::string long_name(256, 'x');
    const std::string list = ",a,,ghost,b," + long_name + ",a";
    ASSERT_EQ(secconf_text_put(conf.get(), "default", "sessions", list.c_str()), 0);
    for (const char* section : {"a", "b", "unlisted"})
        ASSERT_EQ(secconf_text_put(conf.get(), section, "port", "1"), 0);
    ASSERT_EQ(secconf_text_put(conf.get(), long_name.c_str(), "port", "1"), 0);

    // The empty items, "ghost" (no section) and the 256-character name are skipped, while the
    // repeated "a" is listed twice because duplicates are not filtered.
    EXPECT_EQ(to_vector(secconf_sessions(conf.get())), (std::vector<std::string>{"a", "b", "a"}));
    // The list does not control access: a section missing from it can still be read by name.
    session_record_ptr unlisted(secconf_get_session(conf.get(), "unlisted"));
    EXPECT_TRUE(unlisted);

    // Deleting rewrites the list without the name and without empty items.
    EXPECT_EQ(secconf_delete_session(conf.get(), "a"), 1);
    EXPECT_EQ(value_of(conf.get(), "default", "sessions"), "ghost,b," + long_name);
    // The result tells whether a section was deleted. "ghost" has none, so it is 0, yet the name
    // is still taken out of the list.
    EXPECT_EQ(secconf_delete_session(conf.get(), "ghost"), 0);
    EXPECT_EQ(value_of(conf.get(), "default", "sessions"), "b," + long_name);
}

// A put over an existing session merges texts but overwrites numbers: an unset bindaddr or login
// keeps its stored value, while an unset timeout turns 60 into 0.
TEST(SessionWrites, KeepOptionalValuesAndUndoFailures)
{
    config_ptr conf = new_config();
    session_record first = minimal_session("s");
    first.bindaddr = "10.0.0.1";
    first.login = "oracle";
    first.timeout = 60;
    ASSERT_EQ(secconf_put_session(conf.get(), &first), 1);

    session_record second = minimal_session("s");
    second.port = "9999";
    ASSERT_EQ(secconf_put_session(conf.get(), &second), 1);
    session_record_ptr got(secconf_get_session(conf.get(), "s"));
    ASSERT_TRUE(got);
    EXPECT_STREQ(got->bindaddr, "10.0.0.1");
    EXPECT_STREQ(got->login, "oracle");
    EXPECT_STREQ(got->port, "9999");
    EXPECT_EQ(got->timeout, 0);

    // A record read from the configuration can be written back as it is.
    ASSERT_EQ(secconf_put_session(conf.get(), got.get()), 1);
    got.reset(secconf_get_session(conf.get(), "s"));
    ASSERT_TRUE(got);
    EXPECT_STREQ(got->name, "s");
    EXPECT_STREQ(got->port, "9999");

    // Snapshot of the whole configuration, so a failed put that changed any value, section or list
    // entry shows up below.
    const std::string before = test::dump(conf.get());
    const char* session_fields[] = {"port", "server", "serverport", "cert", "root", "key"};
    for (std::size_t missing = 0; missing < std::size(session_fields); ++missing) {
        SCOPED_TRACE(session_fields[missing]);
        // "s" already has a section to restore, while "new_one" would need one created; a failure
        // has to be undone in both situations.
        for (const char* name : {"s", "new_one"}) {
            session_record broken = minimal_session(name);
            // Differs from the stored "9999", so a port written before the failure and not put
            // back would be noticed.
            broken.port = "1";
            // Must stay in the same order as session_fields, since one index picks both the field
            // to clear and the name shown in the trace.
            const char** fields[] = {&broken.port, &broken.server, &broken.serverport,
                                     &broken.cert, &broken.root, &broken.key};
            *fields[missing] = nullptr;
            EXPECT_EQ(secconf_put_session(conf.get(), &broken), 0) << name;
            EXPECT_EQ(test::dump(conf.get()), before) << name;
        }
    }
    // The same failure on an empty configuration must not leave a sessions list behind either.
    config_ptr fresh = new_config();
    session_record broken = minimal_session("x");
    broken.key = nullptr;
    EXPECT_EQ(secconf_put_session(fresh.get(), &broken), 0);
    EXPECT_EQ(test::dump(fresh.get()), test::dump(new_config().get()));
    EXPECT_EQ(value_of(fresh.get(), "default", "sessions"), std::nullopt);
}

// These sections serve other purposes, such as "default" for the session list and "keys" for key
// texts, so a session stored under such a name would mix with them.
TEST(SessionWrites, RefuseReservedNames)
{
    for (const char* name : {"default", "keys", "certs", "roots", "ENV"}) {
        SCOPED_TRACE(name);
        config_ptr conf = new_config();
        session_record s = minimal_session(name);
        EXPECT_EQ(secconf_put_session(conf.get(), &s), 0);
        // A new configuration has no section under these names, "default" included, so null here
        // means the refused put created none.
        EXPECT_EQ(secconf_text_get_section(conf.get(), name), nullptr);
        EXPECT_EQ(value_of(conf.get(), "default", "sessions"), std::nullopt);
    }
}

// Reserved names are matched by exact case, so "Default", "KEYS" and "env" pass. Otherwise
// letters, digits and underscores are accepted and the empty name is valid. A comma has to fail
// because it separates names in the sessions list.
TEST(ObjectNames, Table)
{
    struct Case {
        const char* name;
        int valid;
    };
    const Case cases[] = {
        {"", 1},          {"gateway_1", 1}, {"Default", 1},  {"KEYS", 1},   {"env", 1},
        {"default", 0},   {"keys", 0},      {"certs", 0},    {"roots", 0},  {"ENV", 0},
        {"with blank", 0}, {"with-hyphen", 0}, {"dot.ted", 0}, {"caf\xc3\xa9", 0}, {"a,b", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(secconf_valid_object_name(c.name), c.valid) << '"' << c.name << '"';
}

// The value name is "partner" followed by the pattern's bytes in upper-case hex: "/CN=x" is 2F 43
// 4E 3D 78. The value is the pattern and its fields joined by tabs, so an empty first field shows
// as two tabs in a row.
TEST(Partners, StoredShapesAndRoundTrip)
{
    struct Case {
        const char* pattern;
        std::vector<const char*> fields;
        const char* value_name;
        const char* value;
    };
    const Case cases[] = {
        {"/CN=x", {}, "partner2F434E3D78", "/CN=x"},
        {"/O=Org/CN=alice", {"alice"}, "partner2F4F3D4F72672F434E3D616C696365", "/O=Org/CN=alice\talice"},
        {"!/CN=evil*", {"", "10.1.2.3"}, "partner212F434E3D6576696C2A", "!/CN=evil*\t\t10.1.2.3"},
        {"/CN=net*", {"svc", "192.168.0.0", "255.255.0.0"}, "partner2F434E3D6E65742A",
         "/CN=net*\tsvc\t192.168.0.0\t255.255.0.0"},
    };
    config_ptr conf = new_config();
    std::vector<std::string> expected_values;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        std::vector<const char*> fields = c.fields;
        // The field list ends at a null pointer, not at a count.
        fields.push_back(nullptr);
        ASSERT_EQ(secconf_put_partner(conf.get(), "sess", c.pattern, fields.data()), 1);
        EXPECT_EQ(value_of(conf.get(), "sess", c.value_name), c.value);
        expected_values.emplace_back(c.value);
    }
    ASSERT_EQ(secconf_text_put(conf.get(), "sess", "port", "1"), 0); // not a partner entry
    config_ptr back = reloaded(conf.get());
    ASSERT_TRUE(back);
    EXPECT_EQ(to_vector(secconf_get_partners(back.get(), "sess")), expected_values);

    // A pattern stored again replaces its entry, which moves to the end.
    const char* mapped[] = {"bob", nullptr};
    ASSERT_EQ(secconf_put_partner(back.get(), "sess", "/CN=x", mapped), 1);
    // A null field list works like an empty one: the value is the pattern alone.
    ASSERT_EQ(secconf_put_partner(back.get(), "sess", "/CN=y", nullptr), 1);
    // Drops the first entry, the old "/CN=x", which the put above replaced.
    std::vector<std::string> now(expected_values.begin() + 1, expected_values.end());
    now.push_back("/CN=x\tbob");
    now.push_back("/CN=y");
    EXPECT_EQ(to_vector(secconf_get_partners(back.get(), "sess")), now);

    EXPECT_EQ(secconf_delete_partner(back.get(), "sess", "/CN=x"), 1);
    EXPECT_EQ(secconf_delete_partner(back.get(), "sess", "/CN=x"), 0);
    EXPECT_EQ(secconf_delete_partner(back.get(), "nosession", "/CN=y"), 0);
    // The last two entries are "/CN=x" with bob and "/CN=y", so this removes the deleted one and
    // keeps the other.
    now.erase(now.end() - 2);
    EXPECT_EQ(to_vector(secconf_get_partners(back.get(), "sess")), now);
    EXPECT_EQ(to_vector(secconf_get_partners(back.get(), "nosession")), std::vector<std::string>{});
}

// The key and certificate are made once for the suite, as generating an RSA key is slow. Tests
// share them and must not change or free them.
class StoredCertificates : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The key comes first because the certificate is signed with it. release() hands both to
        // the raw statics, which TearDownTestSuite frees.
        key_ = test::make_rsa_key().release();
        cert_ = test::make_self_signed(key_, "stored").release();
    }
    static void TearDownTestSuite()
    {
        X509_free(cert_);
        EVP_PKEY_free(key_);
    }
    static EVP_PKEY* key_;
    static X509* cert_;
};
EVP_PKEY* StoredCertificates::key_ = nullptr;
X509* StoredCertificates::cert_ = nullptr;

TEST_F(StoredCertificates, RoundTripAndBadTexts)
{
    config_ptr conf = new_config();
    ASSERT_EQ(secconf_put_cert(conf.get(), "user", cert_), 1);
    ASSERT_EQ(secconf_put_root(conf.get(), "ca", cert_), 1);
    ossl_text_ptr hex(cert_to_hex(cert_));
    ASSERT_TRUE(hex);
    EXPECT_EQ(value_of(conf.get(), "certs", "user"), std::string(hex.get()));

    // Three ways to be unreadable: one digit too many gives an odd length, the second text is not
    // hex, and 200 digits decode to 100 bytes that hold just the start of a certificate.
    const std::string odd = std::string(hex.get()) + "0";
    ASSERT_EQ(secconf_text_put(conf.get(), "certs", "odd", odd.c_str()), 0);
    ASSERT_EQ(secconf_text_put(conf.get(), "certs", "nothex", "not a certificate at all!"), 0);
    ASSERT_EQ(secconf_text_put(conf.get(), "certs", "cut", std::string(hex.get()).substr(0, 200).c_str()), 0);
    // A complete certificate text, so that its section is the one reason to refuse it.
    ASSERT_EQ(secconf_text_put(conf.get(), "default", "fallback", hex.get()), 0);

    config_ptr back = reloaded(conf.get());
    ASSERT_TRUE(back);
    // The getter is part of the case, so one table can also show that "certs" and "roots" do not
    // see each other's names.
    struct Case {
        X509* (*get)(secconf_config*, const char*);
        const char* name;
        bool found;
    };
    const Case cases[] = {
        {secconf_get_cert, "user", true},   {secconf_get_root, "ca", true},
        {secconf_get_cert, "ca", false},    {secconf_get_root, "user", false},
        {secconf_get_cert, "odd", false},   {secconf_get_cert, "nothex", false},
        {secconf_get_cert, "cut", false},   {secconf_get_cert, "missing", false},
        {secconf_get_cert, "fallback", false}, // found only in "default": not a certificate
        {secconf_get_cert, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        x509_ptr got(c.get(back.get(), c.name));
        EXPECT_EQ(got != nullptr, c.found);
        if (got) {
            EXPECT_EQ(X509_cmp(got.get(), cert_), 0);
        }
    }
    // The failed lookups may leave entries in OpenSSL's error queue, which would otherwise still
    // be there for later tests.
    ERR_clear_error();

    // Entries that do not parse as certificates are still listed, in the order they were stored.
    EXPECT_EQ(names_in(back.get(), "certs"), (std::vector<std::string>{"user", "odd", "nothex", "cut"}));
    EXPECT_EQ(names_in(back.get(), "nosuchsection"), std::vector<std::string>{});
    EXPECT_EQ(secconf_delete(back.get(), "certs", "odd"), 1);
    EXPECT_EQ(secconf_delete(back.get(), "certs", "odd"), 0);
    // A null name deletes the whole section.
    EXPECT_EQ(secconf_delete(back.get(), "roots", nullptr), 1);
    EXPECT_EQ(secconf_text_get_section(back.get(), "roots"), nullptr);
    EXPECT_EQ(secconf_put_cert(back.get(), "none", nullptr), 0);
}

// Key lookup has no fallback: "sessions" exists in "default" but is not returned as a key, in
// contrast to the fields of a session.
TEST(StoredKeys, TextIsLookedUpInItsOwnSectionOnly)
{
    config_ptr conf = new_config();
    ASSERT_EQ(secconf_put_key_text(conf.get(), "k", "00AA"), 1);
    ASSERT_EQ(secconf_text_put(conf.get(), "default", "sessions", "a"), 0);
    EXPECT_STREQ(secconf_get_key_text(conf.get(), "k"), "00AA");
    EXPECT_EQ(secconf_get_key_text(conf.get(), "sessions"), nullptr);
    EXPECT_EQ(secconf_get_key_text(conf.get(), "missing"), nullptr);
    EXPECT_EQ(value_of(conf.get(), "keys", "k"), "00AA");
}

} // namespace
} // namespace zub
