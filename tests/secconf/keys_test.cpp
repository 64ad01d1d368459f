/*
 * Checks the key, certificate and text functions behind the session configuration, mostly as
 * tables of inputs and expected answers. The key tests share one RSA key and follow it into
 * encrypted hexadecimal text and back, compare that form with the openssl tool's, and put the key
 * into a certificate request. The rest cover parsing subject names, loading certificate files with
 * their messages, and judging and naming TLS settings and check results. OpenSSL's error queue is
 * shared state: several tests clear it at their end, and a later one requires it to be empty.
 */
#include "secconf/secconf_keys.h"
#include "secconf/secconf_values.h"

#include "secconf/ossl_ptr.h"
#include "test_certs.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cctype>
#include <cstring>
#include <vector>

namespace zub {
namespace {

using test::temp_dir;

// Generating an RSA key is slow, so one key serves every test of this suite. They must treat it as
// read-only.
class KeyEncryption : public ::testing::Test {
protected:
    // release() passes ownership to the raw static pointer, so TearDownTestSuite has to free it.
    static void SetUpTestSuite() { key_ = test::make_rsa_key().release(); }
    static void TearDownTestSuite() { EVP_PKEY_free(key_); key_ = nullptr; }
    static EVP_PKEY* key_;
};
EVP_PKEY* KeyEncryption::key_ = nullptr;

std::string hex_to_bytes(const std::string& text)
{
    // Two digits make a byte. With an odd count the division rounds down and hex_decode refuses
    // the text, which fails the check below.
    std::string bytes(text.size() / 2, '\0');
    EXPECT_EQ(hex_decode(text.c_str(), reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()), 1);
    return bytes;
}

std::string bytes_to_hex(const std::string& bytes)
{
    // One byte more for the terminator that hex_encode writes; the resize below drops it again.
    std::string text(2 * bytes.size() + 1, '\0');
    hex_encode(reinterpret_cast<const unsigned char*>(bytes.data()), text.data(), bytes.size());
    text.resize(2 * bytes.size());
    return text;
}

TEST_F(KeyEncryption, DecryptsOnlyWithTheSamePasswordAndCipher)
{
    ossl_text_ptr text(secconf_encrypt_key(key_, "secret", "des3"));
    ASSERT_TRUE(text);
    const std::string stored = text.get();
    ASSERT_EQ(stored.size() % 16, 0u) << "whole Triple-DES blocks as hexadecimal";
    for (char c : stored)
        ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << stored;

    struct Case {
        const char* text;
        const char* password;
        const char* cipher;
        bool decrypts;
    };
    // Without its first digit the text has an odd number of digits. `odd` and `stored` must
    // outlive the table, which holds pointers into them.
    const std::string odd = stored.substr(1);
    const Case cases[] = {
        {stored.c_str(), "secret", "des3", true},
        {stored.c_str(), "Secret", "des3", false},
        {stored.c_str(), "", "des3", false},
        {stored.c_str(), "secret", "aes-256-cbc", false},
        {stored.c_str(), "secret", "no-such-cipher", false},
        {odd.c_str(), "secret", "des3", false},
        {"", "secret", "des3", false},
        {nullptr, "secret", "des3", false},
    };
    for (const Case& c : cases) {
        // The text is left out of the trace because one row has a null pointer there, from which
        // no std::string may be built.
        SCOPED_TRACE(std::string("password=") + c.password + " cipher=" + c.cipher);
        evp_pkey_ptr back(secconf_decrypt_key(c.text, c.password, c.cipher));
        EXPECT_EQ(back != nullptr, c.decrypts);
        if (back) {
            EXPECT_EQ(EVP_PKEY_eq(back.get(), key_), 1);
        }
    }
    // Failed decryptions can leave entries on OpenSSL's queue, which would carry over into later
    // tests on this thread.
    ERR_clear_error();
}

TEST_F(KeyEncryption, RefusesUnknownCipherAndNonRsaKeys)
{
    EXPECT_EQ(secconf_encrypt_key(key_, "secret", "no-such-cipher"), nullptr);
    EXPECT_EQ(secconf_encrypt_key(nullptr, "secret", "des3"), nullptr);
    // A valid key of another kind, so that the refusal is due to its type and not to a missing
    // key.
    evp_pkey_ptr ec(EVP_EC_gen("P-256"));
    ASSERT_TRUE(ec);
    EXPECT_EQ(secconf_encrypt_key(ec.get(), "secret", "des3"), nullptr);
}

TEST_F(KeyEncryption, NullPasswordIsTheEmptyOne)
{
    // Encrypting with null and decrypting with "" shows that both lead to the same cipher key;
    // otherwise a key stored without a password could not be read back with an empty one.
    ossl_text_ptr text(secconf_encrypt_key(key_, nullptr, "des3"));
    ASSERT_TRUE(text);
    evp_pkey_ptr back(secconf_decrypt_key(text.get(), "", "des3"));
    ASSERT_TRUE(back);
    EXPECT_EQ(EVP_PKEY_eq(back.get(), key_), 1);
}

// The stored form must be what `openssl enc -des3 -nosalt -md md5` makes of the PKCS #1 DER
// of the key, in both directions: other programs read and write the same file.
TEST_F(KeyEncryption, MatchesTheOpensslToolInBothDirections)
{
    temp_dir dir;
    const std::string log = dir.file("log");
    ossl_text_ptr text(secconf_encrypt_key(key_, "pass word", "des3"));
    ASSERT_TRUE(text);
    // The tool reads raw bytes, not hexadecimal, so the text is decoded first.
    test::write_file(dir.file("stored.bin"), hex_to_bytes(text.get()));

    const std::string decrypt = "openssl enc -d -des3 -nosalt -md md5 -pass 'pass:pass word'";
    ASSERT_EQ(test::run(decrypt + " -in " + dir.file("stored.bin") + " -out " + dir.file("plain.der"), log), 0)
        << test::read_file(log);
    // Rewriting as traditional (PKCS #1) DER leaves PKCS #1 input unchanged.
    ASSERT_EQ(test::run("openssl rsa -inform DER -in " + dir.file("plain.der") +
                            " -traditional -outform DER -out " + dir.file("pkcs1.der"), log), 0)
        << test::read_file(log);
    // Equal files show that the plaintext was PKCS #1 already; a PKCS #8 wrapping would be gone
    // after the rewrite and the files would differ.
    EXPECT_EQ(test::read_file(dir.file("plain.der")), test::read_file(dir.file("pkcs1.der")));

    // The other way: a key the tool made and encrypted decrypts here.
    ASSERT_EQ(test::run("openssl genrsa -traditional -out " + dir.file("tool.pem") + " 2048", log), 0);
    ASSERT_EQ(test::run("openssl rsa -in " + dir.file("tool.pem") + " -traditional -outform DER -out " +
                            dir.file("tool.der"), log), 0);
    ASSERT_EQ(test::run("openssl enc -e -des3 -nosalt -md md5 -pass 'pass:pass word' -in " +
                            dir.file("tool.der") + " -out " + dir.file("tool.bin"), log), 0);
    // The file holds raw bytes, so they are turned into the hexadecimal form first. The temporary
    // string lives until the call has returned.
    evp_pkey_ptr tool_key(secconf_decrypt_key(bytes_to_hex(test::read_file(dir.file("tool.bin"))).c_str(),
                                              "pass word", "des3"));
    ASSERT_TRUE(tool_key);
    bio_ptr pem(BIO_new_file(dir.file("tool.pem").c_str(), "r"));
    evp_pkey_ptr expected(PEM_read_bio_PrivateKey(pem.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(expected);
    EXPECT_EQ(EVP_PKEY_eq(tool_key.get(), expected.get()), 1);
}

TEST_F(KeyEncryption, RequestIsSignedWithSha256AndCarriesTheSubjectAndKey)
{
    x509_name_ptr subject(parse_dn("/C=US/O=Example/CN=gateway"));
    ASSERT_TRUE(subject);
    x509_req_ptr request(make_cert_request(key_, subject.get()));
    ASSERT_TRUE(request);
    EXPECT_EQ(X509_REQ_get_version(request.get()), 0);
    EXPECT_EQ(X509_NAME_cmp(X509_REQ_get_subject_name(request.get()), subject.get()), 0);
    EXPECT_EQ(X509_REQ_get_signature_nid(request.get()), NID_sha256WithRSAEncryption);
    EXPECT_EQ(X509_REQ_get_attr_count(request.get()), 0);
    // The get0 call only lends the key: it belongs to the request and must not be freed here.
    EVP_PKEY* public_key = X509_REQ_get0_pubkey(request.get());
    ASSERT_TRUE(public_key);
    EXPECT_EQ(EVP_PKEY_eq(public_key, key_), 1);
    EXPECT_EQ(X509_REQ_verify(request.get(), key_), 1);

    EXPECT_EQ(make_cert_request(nullptr, subject.get()), nullptr);
    EXPECT_EQ(make_cert_request(key_, nullptr), nullptr);
}

// Subject texts and the entries they give, as X509_NAME_oneline shows them with their
// string types.
TEST(SubjectParsing, Table)
{
    struct Entry {
        int nid;
        int type;
        const char* value;
    };
    struct Case {
        const char* subject;
        std::vector<Entry> entries; // empty: invalid
    };
    // Only the first = splits key from value, so /CN=a=b gives a=b, and entries keep their order
    // and repeats. The string type depends on key and value: an @ makes O an IA5String but CN a
    // T61String, and an e-mail address is an IA5String even for a plain x. Bytes outside ASCII
    // give a T61String in O, while unstructuredName refuses them. An empty value, an unknown key
    // or a stray slash makes the whole subject invalid.
    const Case cases[] = {
        {"/C=US/O=Example/CN=gateway",
         {{NID_countryName, V_ASN1_PRINTABLESTRING, "US"},
          {NID_organizationName, V_ASN1_PRINTABLESTRING, "Example"},
          {NID_commonName, V_ASN1_PRINTABLESTRING, "gateway"}}},
        {"/CN=a=b", {{NID_commonName, V_ASN1_PRINTABLESTRING, "a=b"}}},
        {"/Email=ops@example.com", {{NID_pkcs9_emailAddress, V_ASN1_IA5STRING, "ops@example.com"}}},
        {"/emailAddress=x", {{NID_pkcs9_emailAddress, V_ASN1_IA5STRING, "x"}}},
        {"/CN=ops@example.com", {{NID_commonName, V_ASN1_T61STRING, "ops@example.com"}}},
        {"/O=a@b", {{NID_organizationName, V_ASN1_IA5STRING, "a@b"}}},
        {"/O=caf\xc3\xa9", {{NID_organizationName, V_ASN1_T61STRING, "caf\xc3\xa9"}}},
        {"/unstructuredName=host", {{NID_pkcs9_unstructuredName, V_ASN1_IA5STRING, "host"}}},
        {"/OU=b/OU=a",
         {{NID_organizationalUnitName, V_ASN1_PRINTABLESTRING, "b"},
          {NID_organizationalUnitName, V_ASN1_PRINTABLESTRING, "a"}}},
        {"", {}},
        {"CN=a", {}},
        {"/CN=a/", {}},
        {"/", {}},
        {"/CN", {}},
        {"/CN=", {}},
        {"/NoSuchKey=a", {}},
        {"/CN=a//O=b", {}},
        {"/unstructuredName=caf\xc3\xa9", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("subject=\"") + c.subject + "\"");
        x509_name_ptr name(parse_dn(c.subject));
        // An invalid subject must give no name at all, not the part ahead of the error: /CN=a//O=b
        // does not yield CN=a.
        if (c.entries.empty()) {
            EXPECT_EQ(name, nullptr);
            continue;
        }
        ASSERT_TRUE(name);
        ASSERT_EQ(X509_NAME_entry_count(name.get()), static_cast<int>(c.entries.size()));
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            X509_NAME_ENTRY* entry = X509_NAME_get_entry(name.get(), static_cast<int>(i));
            ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
            EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)), c.entries[i].nid);
            EXPECT_EQ(ASN1_STRING_type(data), c.entries[i].type);
            // Built from pointer and length, because the contents of an ASN.1 string are counted
            // and may hold a NUL.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                                  static_cast<std::size_t>(ASN1_STRING_length(data))),
                      c.entries[i].value);
        }
    }
    EXPECT_EQ(parse_dn(nullptr), nullptr);
    ERR_clear_error();
}

TEST(CertificateFile, ReadsPemAndDerAndReportsTheRest)
{
    temp_dir dir;
    evp_pkey_ptr key = test::make_rsa_key();
    x509_ptr cert = test::make_self_signed(key.get(), "import");
    {
        // The inner scope frees both BIOs, which flushes and closes the files before they are
        // loaded below.
        bio_ptr pem(BIO_new_file(dir.file("cert.pem").c_str(), "w"));
        ASSERT_EQ(PEM_write_bio_X509(pem.get(), cert.get()), 1);
        bio_ptr der(BIO_new_file(dir.file("cert.der").c_str(), "wb"));
        ASSERT_EQ(i2d_X509_bio(der.get(), cert.get()), 1);
    }
    test::write_file(dir.file("garbage.txt"), "this is not a certificate\n");
    test::write_file(dir.file("empty"), "");
    const std::string key_pem = dir.file("key.pem");
    {
        // This file is well-formed PEM, but it holds an unencrypted private key and no
        // certificate.
        bio_ptr out(BIO_new_file(key_pem.c_str(), "w"));
        PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    }

    // `message` is the full text expected in the BIO, empty on success. A file that cannot be
    // opened is told apart from one that holds no certificate.
    struct Case {
        std::string file;
        bool loads;
        std::string message;
    };
    const Case cases[] = {
        {dir.file("cert.pem"), true, ""},
        {dir.file("cert.der"), true, ""},
        {dir.file("garbage.txt"), false, "unable to load certificate from file: " + dir.file("garbage.txt") + "\n"},
        {dir.file("empty"), false, "unable to load certificate from file: " + dir.file("empty") + "\n"},
        {key_pem, false, "unable to load certificate from file: " + key_pem + "\n"},
        {dir.file("missing"), false, "unable to open input file: " + dir.file("missing") + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // A new BIO for each row keeps the messages of earlier rows out of the comparison.
        bio_ptr msg(BIO_new(BIO_s_mem()));
        x509_ptr loaded(load_certificate_file(msg.get(), c.file.c_str()));
        EXPECT_EQ(loaded != nullptr, c.loads);
        if (loaded) {
            EXPECT_EQ(X509_cmp(loaded.get(), cert.get()), 0);
        }
        EXPECT_EQ(test::bio_text(msg.get()), c.message);
    }
    bio_ptr msg(BIO_new(BIO_s_mem()));
    EXPECT_EQ(load_certificate_file(msg.get(), nullptr), nullptr);
    EXPECT_EQ(test::bio_text(msg.get()), "input file name (-I) is missing\n");
    ERR_clear_error();
}

// The editor and the manager judge a session's TLS values as the agents apply them.
TEST(SessionTlsValues, CipherListsAndModesAreJudgedAsTheAgentsApplyThem)
{
    // One unacceptable part spoils the whole list: HIGH:!aNULL is usable, but the same list with
    // @SECLEVEL=0 added is not.
    struct row {
        const char* list;
        bool usable;
    } rows[] = {
        {nullptr, true},          // the agents' own default
        {"", true},
        {"HIGH:!aNULL", true},
        {"ECDHE+AESGCM", true},
        {"ALL", false},           // takes unauthenticated suites
        {"aNULL", false},
        {"NULL-SHA256", false},   // no encryption
        {"DES-CBC3-SHA", false},  // nothing the library still offers
        {"HIGH:!aNULL:@SECLEVEL=0", false},
        {"nonsense", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(secconf_cipher_list_usable(r.list), r.usable) << (r.list ? r.list : "(none)");
    // This holds only if the queue was empty before the loop, hence the clearing at the end of
    // earlier tests.
    EXPECT_EQ(ERR_peek_error(), 0u) << "a refused list leaves nothing on the error queue";

    // All three known modes share one text, so the text does not tell which mode is stored. The
    // values -1 and 3 below test both edges of the range.
    for (int mode : {0, 1, 2}) {
        EXPECT_TRUE(secconf_sslmode_known(mode));
        EXPECT_STREQ(secconf_sslmode_text(mode), "TLS 1.2 or later");
    }
    for (int mode : {-1, 3, 100}) {
        EXPECT_FALSE(secconf_sslmode_known(mode));
        EXPECT_STREQ(secconf_sslmode_text(mode), "unknown");
    }
}

TEST(SessionCheckText, CoversEveryCode)
{
    // The code is the index into this array, so the texts must stand in the order of the codes
    // from session_ok to session_cert_expired.
    const char* expected[] = {
        "ok",
        "invalid root certificate",
        "invalid user certificate",
        "user certificate does'nt match key",
        "required parameter is missing",
        "root certificate is not yet valid",
        "root certificate has expired",
        "user certificate is not yet valid",
        "user certificate has expired",
    };
    for (int code = session_ok; code <= session_cert_expired; ++code)
        EXPECT_STREQ(secconf_check_text(code), expected[code]);
    // Nine texts take the codes 0 to 8, so 9 and -1 are the nearest values outside.
    EXPECT_STREQ(secconf_check_text(9), "unknown error");
    EXPECT_STREQ(secconf_check_text(-1), "unknown error");
}

} // namespace
} // namespace zub
