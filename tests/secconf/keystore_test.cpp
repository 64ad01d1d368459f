// Keys stored in a configuration: generation, requests signed by a real CA, re-encryption
// and the session validity check.

#include "secconf/secconf_keys.h"

#include "secconf/ossl_ptr.h"
#include "test_certs.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstring>
#include <string>
#include <vector>

namespace zub {
namespace {

using test::config_ptr;
using test::new_config;
using test::temp_dir;

// Two hex digits make one byte, so the buffer is sized at half the text length and "0102" gives
// two bytes. The text must not be null, because strlen reads it first. A failed decode is recorded
// as a test failure, but the string is still returned.
std::string hex_to_bytes(const char* text)
{
    std::string bytes(std::strlen(text) / 2, '\0');
    EXPECT_EQ(hex_decode(text, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()), 1);
    return bytes;
}

// Gives 0 when the stored text does not decrypt to a key, so a single comparison with the expected
// size covers both decryption and key length. The cipher is fixed, so this works only for keys
// stored under des3.
int stored_key_bits(secconf_config* conf, const char* name, const char* password)
{
    evp_pkey_ptr key(secconf_decrypt_key(secconf_get_key_text(conf, name), password, "des3"));
    return key ? EVP_PKEY_get_bits(key.get()) : 0;
}

TEST(KeyGeneration, SizesBelowTheMinimumAreRefusedWithAMessage)
{
    struct Case {
        int bits;
        const char* message; // null: generated
    };
    // 2047 sits one below the limit of 2048 that the messages name, so an off-by-one in the
    // comparison would show here.
    const Case cases[] = {
        {512, "key size 512 is too small: keys need at least 2048 bits\n"},
        {1024, "key size 1024 is too small: keys need at least 2048 bits\n"},
        {2047, "key size 2047 is too small: keys need at least 2048 bits\n"},
        {383, "key size 383 is too small: keys need at least 2048 bits\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        config_ptr conf = new_config();
        bio_ptr msg(BIO_new(BIO_s_mem()));
        int progress_calls = 0;
        // The callback would let generation go on, so the refusal can only come from the size. Its
        // counter staying at 0 shows that the size is tested before any generation work starts.
        EXPECT_EQ(secconf_generate_key(conf.get(), "k", c.bits, "pw", "des3",
                                       [&](int, int) { return ++progress_calls > 0; },
                                       msg.get()),
                  0);
        EXPECT_EQ(test::bio_text(msg.get()), c.message);
        EXPECT_EQ(progress_calls, 0);
        EXPECT_EQ(secconf_get_key_text(conf.get(), "k"), nullptr);
        // Without a message BIO the refusal is silent.
        EXPECT_EQ(secconf_generate_key(conf.get(), "k", c.bits, "pw", "des3"), 0);
    }
}

// Cancelling from the callback must leave the configuration as it was, including a key already
// stored under the same name.
TEST(KeyGeneration, StopsWhenProgressSaysSoAndStoresNothing)
{
    config_ptr conf = new_config();
    // A recognisable text that is no real key: if generation wrote anything under this name, the
    // comparison at the end would see it.
    ASSERT_EQ(secconf_put_key_text(conf.get(), "k", "00"), 1);
    int calls = 0;
    // The first two calls return true and the third returns false, which asks the generator to
    // stop.
    EXPECT_EQ(secconf_generate_key(conf.get(), "k", 2048, "pw", "des3",
                                   [&](int, int) { return ++calls < 3; }),
              0);
    EXPECT_GE(calls, 3);  // the library may report a few more steps on its way out
    EXPECT_STREQ(secconf_get_key_text(conf.get(), "k"), "00");  // the old key stays
}

// A size of 0 or below selects the default of 2048 bits; only positive sizes under the minimum are
// refused. Generating under a name in use replaces the old text.
TEST(KeyGeneration, DefaultSizeReplacesAndReportsProgress)
{
    config_ptr conf = new_config();
    ASSERT_EQ(secconf_put_key_text(conf.get(), "k", "00"), 1);
    std::vector<int> stages;
    ASSERT_EQ(secconf_generate_key(conf.get(), "k", 0, "pw", "des3",
                                   [&](int stage, int) {
                                       stages.push_back(stage);
                                       return true;
                                   }),
              1);
    // This also proves the replacement: the old "00" is a single byte, less than one cipher block,
    // and could not decrypt to a 2048-bit key.
    EXPECT_EQ(stored_key_bits(conf.get(), "k", "pw"), 2048);
    EXPECT_FALSE(stages.empty());
    evp_pkey_ptr key(secconf_decrypt_key(secconf_get_key_text(conf.get(), "k"), "pw", "des3"));
    ASSERT_TRUE(key);
    // Starting from null makes the library allocate the number, which the test then owns and has
    // to free. If the call fails, the ASSERT leaves before there is anything to free.
    BIGNUM* e = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), "e", &e), 1);
    EXPECT_TRUE(BN_is_word(e, 65537));
    BN_free(e);

    // A negative size takes the same path as 0 and is not caught by the minimum check.
    EXPECT_EQ(secconf_generate_key(conf.get(), "neg", -5, "pw", "des3"), 1);
    EXPECT_EQ(stored_key_bits(conf.get(), "neg", "pw"), 2048);
    // An unknown cipher name makes the whole call fail, and no entry is left behind under the new
    // name.
    EXPECT_EQ(secconf_generate_key(conf.get(), "c", 2048, "pw", "no-such-cipher"), 0);
    EXPECT_EQ(secconf_get_key_text(conf.get(), "c"), nullptr);
}

// The whole road of a key: generated into the configuration, a request for it signed by a CA
// with the openssl tool, the certificate imported, and the stored key decrypted by the tool
// again matches the certificate.
TEST(KeyGeneration, RequestSignedByARealCaMatchesTheStoredKey)
{
    temp_dir dir;
    // The failure messages below print this file, so a failed run of the tool shows what it said.
    const std::string log = dir.file("log");
    config_ptr conf = new_config();
    // The password contains a space on purpose of the later steps: it has to survive the shell
    // quoting when the tool decrypts the key.
    ASSERT_EQ(secconf_generate_key(conf.get(), "gw", 2048, "file pw", "des3"), 1);

    // The short form "Email" is accepted in the name. It comes back as emailAddress in the subject
    // the tool prints further down.
    x509_name_ptr subject(parse_dn("/C=DE/O=Example/CN=gateway/Email=ops@example.com"));
    ASSERT_TRUE(subject);
    // A wrong password and an unknown key name both give a null request. Whatever these two
    // expected failures leave in the library's error queue is dropped before the call that has to
    // succeed.
    EXPECT_EQ(secconf_make_request(conf.get(), "gw", subject.get(), "wrong", "des3"), nullptr);
    EXPECT_EQ(secconf_make_request(conf.get(), "missing", subject.get(), "file pw", "des3"), nullptr);
    ERR_clear_error();
    x509_req_ptr request(secconf_make_request(conf.get(), "gw", subject.get(), "file pw", "des3"));
    ASSERT_TRUE(request);
    {
        // The inner scope closes the file before the tool opens it. Without it, buffered output
        // might not yet be on disk when the request is read.
        bio_ptr out(BIO_new_file(dir.file("gw.csr").c_str(), "w"));
        ASSERT_EQ(PEM_write_bio_X509_REQ(out.get(), request.get()), 1);
    }

    // Passes on the exit status of the tool, so 0 means success in the assertions below.
    auto openssl = [&](const std::string& args) {
        return test::run("openssl " + args, log);
    };
    // The tool checks the request's signature against the public key inside the request, which
    // ties the two halves of the generated pair together.
    ASSERT_EQ(openssl("req -verify -noout -in " + dir.file("gw.csr")), 0) << test::read_file(log);
    // The CA certificate is self-signed, as the session check demands of a root. Its key is left
    // unencrypted so that the signing step can run without a password prompt.
    ASSERT_EQ(openssl("req -x509 -newkey rsa:2048 -nodes -subj /CN=Test-CA -days 2 -keyout " +
                      dir.file("ca.key") + " -out " + dir.file("ca.pem")), 0)
        << test::read_file(log);
    // A serial number given on the command line spares the CA a serial file. One day of validity
    // stays inside the two days of the CA certificate.
    ASSERT_EQ(openssl("x509 -req -days 1 -set_serial 7 -in " + dir.file("gw.csr") + " -CA " +
                      dir.file("ca.pem") + " -CAkey " + dir.file("ca.key") + " -out " +
                      dir.file("gw.pem")), 0)
        << test::read_file(log);
    // The compat option prints the name in the one-line form with slashes, which can be compared
    // with the text given to parse_dn.
    ASSERT_EQ(openssl("x509 -noout -nameopt compat -subject -in " + dir.file("gw.pem") + " -out " +
                      dir.file("subject.txt")), 0);
    EXPECT_EQ(test::read_file(dir.file("subject.txt")),
              "subject=/C=DE/O=Example/CN=gateway/emailAddress=ops@example.com\n");

    // The tool decrypts the stored key on its own and finds the certificate's modulus.
    test::write_file(dir.file("gw.bin"), hex_to_bytes(secconf_get_key_text(conf.get(), "gw")));
    // These options spell out the stored format: once the hex is undone, the text is triple DES
    // with the key and IV derived from the password by MD5, without a salt. The inner quotes keep
    // "file pw" one shell argument.
    ASSERT_EQ(openssl("enc -d -des3 -nosalt -md md5 -pass 'pass:file pw' -in " + dir.file("gw.bin") +
                      " -out " + dir.file("gw.der")), 0);
    ASSERT_EQ(openssl("rsa -inform DER -noout -modulus -in " + dir.file("gw.der") + " -out " +
                      dir.file("key.modulus")), 0)
        << test::read_file(log);
    ASSERT_EQ(openssl("x509 -noout -modulus -in " + dir.file("gw.pem") + " -out " +
                      dir.file("cert.modulus")), 0);
    // Both files should hold one "Modulus=" line. Looking for that prefix first keeps two empty
    // files from comparing equal and passing.
    const std::string key_modulus = test::read_file(dir.file("key.modulus"));
    EXPECT_NE(key_modulus.find("Modulus="), std::string::npos);
    EXPECT_EQ(key_modulus, test::read_file(dir.file("cert.modulus")));

    // Imported, the certificates make a session that passes the check in both modes, also
    // after the configuration has been written and read back.
    bio_ptr msg(BIO_new(BIO_s_mem()));
    x509_ptr user(load_certificate_file(msg.get(), dir.file("gw.pem").c_str()));
    x509_ptr ca(load_certificate_file(msg.get(), dir.file("ca.pem").c_str()));
    ASSERT_TRUE(user && ca) << test::bio_text(msg.get());
    // The certificate takes the same name as the key. The two are kept apart, since the session
    // below names "gw" for both and still passes.
    ASSERT_EQ(secconf_put_cert(conf.get(), "gw", user.get()), 1);
    ASSERT_EQ(secconf_put_root(conf.get(), "ca", ca.get()), 1);
    session_record s = test::session_using("tunnel", "ca", "gw", "gw");
    ASSERT_EQ(secconf_put_session(conf.get(), &s), 1);
    config_ptr back = test::reloaded(conf.get());
    ASSERT_TRUE(back);
    // The last argument selects the mode: 1 for server, 0 for client. The session does not switch
    // client authentication off here, so the key is decrypted and matched in both.
    EXPECT_EQ(secconf_check_session(back.get(), "tunnel", "file pw", "des3", 1), session_ok);
    EXPECT_EQ(secconf_check_session(back.get(), "tunnel", "file pw", "des3", 0), session_ok);
}

TEST(Rekey, EveryKeyMovesToTheNewPassword)
{
    evp_pkey_ptr a = test::make_rsa_key();
    evp_pkey_ptr b = test::make_rsa_key();
    config_ptr conf = new_config();
    // A configuration without keys counts as success, not as an error.
    EXPECT_EQ(secconf_rekey(conf.get(), "old", "des3", "new", "des3"), 1) << "no keys at all";
    // The pairs only borrow the keys. The owners a and b have to outlive both loops, because the
    // second one compares against the same objects.
    for (auto [name, key] : {std::pair{"a", a.get()}, std::pair{"b", b.get()}}) {
        ossl_text_ptr text(secconf_encrypt_key(key, "old", "des3"));
        ASSERT_EQ(secconf_put_key_text(conf.get(), name, text.get()), 1);
    }
    ASSERT_EQ(secconf_rekey(conf.get(), "old", "des3", "new", "des3"), 1);
    for (auto [name, key] : {std::pair{"a", a.get()}, std::pair{"b", b.get()}}) {
        SCOPED_TRACE(name);
        evp_pkey_ptr now(secconf_decrypt_key(secconf_get_key_text(conf.get(), name), "new", "des3"));
        ASSERT_TRUE(now);
        // EVP_PKEY_eq can also return negative values for keys it cannot compare, so the result is
        // held against 1 and not just tested for being non-zero.
        EXPECT_EQ(EVP_PKEY_eq(now.get(), key), 1);
        // The old password must stop working, which rules out a call that reports success but
        // leaves the text alone.
        EXPECT_EQ(secconf_decrypt_key(secconf_get_key_text(conf.get(), name), "old", "des3"), nullptr);
    }
    ERR_clear_error();
}

// Keys are handled in the order they were stored, and there is no rollback: "first" is
// re-encrypted, "stranger" stops the run, and "last" is never reached.
TEST(Rekey, StopsAtTheFirstKeyThatDoesNotDecrypt)
{
    evp_pkey_ptr key = test::make_rsa_key();
    // The same key is encrypted under two passwords. Only the password differs, so the failure
    // cannot come from a damaged key.
    ossl_text_ptr under_old(secconf_encrypt_key(key.get(), "old", "des3"));
    ossl_text_ptr under_other(secconf_encrypt_key(key.get(), "other", "des3"));
    config_ptr conf = new_config();
    ASSERT_EQ(secconf_put_key_text(conf.get(), "first", under_old.get()), 1);
    ASSERT_EQ(secconf_put_key_text(conf.get(), "stranger", under_other.get()), 1);
    ASSERT_EQ(secconf_put_key_text(conf.get(), "last", under_old.get()), 1);

    EXPECT_EQ(secconf_rekey(conf.get(), "old", "des3", "new", "des3"), 0);
    // By now "first" is already under the new password. The unknown cipher name fails as well, and
    // the checks below hold for both calls together.
    EXPECT_EQ(secconf_rekey(conf.get(), "old", "no-such-cipher", "new", "des3"), 0);
    evp_pkey_ptr first(secconf_decrypt_key(secconf_get_key_text(conf.get(), "first"), "new", "des3"));
    EXPECT_TRUE(first) << "keys before the failure stay re-encrypted";
    EXPECT_STREQ(secconf_get_key_text(conf.get(), "stranger"), under_other.get());
    EXPECT_STREQ(secconf_get_key_text(conf.get(), "last"), under_old.get());
    ERR_clear_error();
}

// A configuration with good and broken certificates, and the check's verdict on sessions
// built from them.
class SessionCheck : public ::testing::Test {
protected:
    // Runs once for the suite, so the tests share one configuration. They must not alter these
    // entries and may only add and replace sessions of their own.
    static void SetUpTestSuite()
    {
        conf_ = secconf_text_new();
        evp_pkey_ptr ca_key = test::make_rsa_key();
        evp_pkey_ptr other_key = test::make_rsa_key();
        evp_pkey_ptr user_key = test::make_rsa_key();
        // The two numbers are offsets from the present: both positive means not yet valid, both
        // negative means already over.
        const test::validity future{1, 30};
        const test::validity expired{-30, -1};

        // The lambda owns the certificate and frees it on return, so the configuration must have
        // taken what it needs by then.
        auto root = [&](const char* name, x509_ptr cert) { secconf_put_root(conf_, name, cert.get()); };
        root("ca", test::make_self_signed(ca_key.get(), "CA"));
        // Both dated roots reuse the key and the name of "ca". A user certificate signed by that
        // key fits each of them, and only the dates can change the verdict.
        root("ca_future", test::make_self_signed(ca_key.get(), "CA", future));
        root("ca_expired", test::make_self_signed(ca_key.get(), "CA", expired));
        // "issued" carries an issuer name that differs from its own. "badsig" names itself as
        // issuer but is signed with another key, so comparing names would accept it and only
        // verifying the signature finds it out.
        root("issued", test::make_cert(ca_key.get(), "Sub CA", other_key.get(), "Other CA"));
        root("badsig", test::make_cert(ca_key.get(), "CA", other_key.get(), "CA"));
        // Written straight into the section as text, because secconf_put_root takes only a real
        // certificate.
        secconf_text_put(conf_, "roots", "garbage", "0102");

        auto cert = [&](const char* name, test::validity period) {
            // All the user certificates share one key pair, so the single stored key "k" matches
            // each of them and the period is all that varies.
            x509_ptr c = test::make_cert(user_key.get(), "user", ca_key.get(), "CA", period);
            secconf_put_cert(conf_, name, c.get());
        };
        cert("user", {});
        cert("user_future", future);
        cert("user_expired", expired);

        auto key = [&](const char* name, EVP_PKEY* k) {
            ossl_text_ptr text(secconf_encrypt_key(k, "pw", "des3"));
            secconf_put_key_text(conf_, name, text.get());
        };
        // "other" decrypts with the same password as "k" but belongs to no user certificate. This
        // separates a key that does not match from one that cannot be read.
        key("k", user_key.get());
        key("other", other_key.get());
    }
    static void TearDownTestSuite() { secconf_text_free(conf_); }

    static secconf_config* conf_;
};
secconf_config* SessionCheck::conf_ = nullptr;

TEST_F(SessionCheck, Table)
{
    struct Case {
        const char* what;
        const char* root;
        const char* cert;
        const char* key;
        int noclientauth;
        const char* password;
        int server_mode;
        int code;
    };
    // Where two things are wrong, the row fixes the order: with "ca_expired" and "user_expired"
    // the root is reported. A root's name is not found among the user certificates. Switching
    // client authentication off spares a client the certificate, key and date tests but not the
    // test of the root itself; in server mode the flag changes nothing, so "ca_expired" is still
    // reported.
    const Case cases[] = {
        {"all good, server", "ca", "user", "k", 0, "pw", 1, session_ok},
        {"all good, client", "ca", "user", "k", 0, "pw", 0, session_ok},
        {"missing root", "nope", "user", "k", 0, "pw", 1, session_bad_root},
        {"root issued by another", "issued", "user", "k", 0, "pw", 1, session_bad_root},
        {"root signature of another key", "badsig", "user", "k", 0, "pw", 1, session_bad_root},
        {"root not a certificate", "garbage", "user", "k", 0, "pw", 1, session_bad_root},
        {"user certificate is a root's name", "ca", "ca", "k", 0, "pw", 1, session_bad_cert},
        {"missing user certificate", "ca", "nope", "k", 0, "pw", 1, session_bad_cert},
        {"missing key", "ca", "user", "nope", 0, "pw", 1, session_key_mismatch},
        {"another key", "ca", "user", "other", 0, "pw", 1, session_key_mismatch},
        {"wrong password", "ca", "user", "k", 0, "wrong", 1, session_key_mismatch},
        {"root not yet valid", "ca_future", "user", "k", 0, "pw", 1, session_root_not_yet_valid},
        {"root expired", "ca_expired", "user", "k", 0, "pw", 1, session_root_expired},
        {"root expired before user", "ca_expired", "user_expired", "k", 0, "pw", 1, session_root_expired},
        {"user not yet valid", "ca", "user_future", "k", 0, "pw", 1, session_cert_not_yet_valid},
        {"user expired", "ca", "user_expired", "k", 0, "pw", 1, session_cert_expired},
        {"no client auth, client: dates not tested", "ca_expired", "user_expired", "k", 1, "pw", 0, session_ok},
        {"no client auth, client: key not tested", "ca", "nope", "nope", 1, "wrong", 0, session_ok},
        {"no client auth, client: root still tested", "issued", "user", "k", 1, "pw", 0, session_bad_root},
        {"no client auth, server", "ca_expired", "user", "k", 1, "pw", 1, session_root_expired},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        session_record s = test::session_using("checked", c.root, c.cert, c.key);
        s.noclientauth = c.noclientauth;
        // Every row stores its session under the same name and so replaces the one before, which
        // keeps the rows independent.
        ASSERT_EQ(secconf_put_session(conf_, &s), 1);
        EXPECT_EQ(secconf_check_session(conf_, "checked", c.password, "des3", c.server_mode), c.code);
    }
    ERR_clear_error();
}

TEST_F(SessionCheck, RequiredValuesMissing)
{
    // An unknown session gives the same code as one with a missing value.
    EXPECT_EQ(secconf_check_session(conf_, "no_such_session", "pw", "des3", 1), session_incomplete);
    const char* required[] = {"port", "server", "serverport", "root", "cert", "key"};
    for (const char* left_out : required) {
        SCOPED_TRACE(left_out);
        // A null name deletes the whole section. Otherwise the values of the last pass would
        // remain: "server", written while "port" was left out, would still be there when it is the
        // turn of "server" to be missing.
        secconf_text_delete(conf_, "partial", nullptr);
        // With noclientauth set and client mode, the certificate and key are not tested, as the
        // table shows, but their names must still be present.
        const std::pair<const char*, const char*> values[] = {
            {"port", "1"}, {"server", "h"}, {"serverport", "2"},
            {"root", "ca"}, {"cert", "user"}, {"key", "k"}, {"noclientauth", "1"}};
        for (auto [name, value] : values) {
            // Turning one side into a std::string compares the characters; two char pointers would
            // be compared as addresses.
            if (std::string(name) != left_out)
                secconf_text_put(conf_, "partial", name, value);
        }
        EXPECT_EQ(secconf_check_session(conf_, "partial", "pw", "des3", 0), session_incomplete);
    }
    secconf_text_delete(conf_, "partial", nullptr);
}

} // namespace
} // namespace zub
