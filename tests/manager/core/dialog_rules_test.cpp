// What the dialogs refuse on OK, and the session dialog's record in both directions.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager/core/dialog_checks.h"
#include "manager/core/mgr_strings.h"
#include "manager/core/session_xfer.h"
#include "secconf/secconf_values.h"
#include "tests/support/param_name.h"

namespace zub {
namespace {

// Runs tables of dialog input through the checks made on OK and takes the session dialog's record
// through its conversions. A check_case row names a function and its two inputs, and dialog_check
// compares the full message list it returns. Session rows work differently: they start from
// complete_session(), alter that record and hand it to check_session. The tests at the end go from
// a session_record to TnewsessionXfer and back through stored_session, and try the SSL box mapping
// on its own.
struct check_case {
  std::string name;
  // One plain pointer type for all rows. check_new_password fits it as it is; the other checks
  // take other parameters and go through the small adapters below.
  std::vector<int> (*check)(std::string_view, std::string_view);
  std::string first, second;
  // The messages in the order the check returns them. An empty list means the input is accepted.
  std::vector<int> messages;
};

// A file that holds the key "used" already.
std::vector<int> key(std::string_view name, std::string_view size) {
  // The list of existing names is fixed here, so "used" gives IDS_KEY_EXISTS, while "Used" passes
  // because the comparison respects case.
  return check_new_key(name, size, {"used"});
}
// The unnamed second parameter is there to fit the pointer type in check_case; the rows pass ""
// for it.
std::vector<int> cert_name(std::string_view name, std::string_view) {
  return check_certificate_name(name);
}
std::vector<int> subject(std::string_view dn, std::string_view) {
  return check_request_subject(dn);
}
// check_password gets the length in bytes and not the text, so "x" arrives as 1 and long_password
// as 256.
std::vector<int> password(std::string_view pw, std::string_view) {
  return check_password(pw.size());
}
std::vector<int> partner(std::string_view pattern, std::string_view) {
  return check_partner(pattern);
}

class dialog_check : public ::testing::TestWithParam<check_case> {};

TEST_P(dialog_check, shows_the_messages_in_order) {
  const check_case& c = GetParam();
  // Comparing whole vectors makes a missing, an additional or a swapped message fail the row.
  EXPECT_EQ(c.check(c.first, c.second), c.messages);
}

// A length that check_password and check_new_password both refuse as too long.
const std::string long_password(256, 'x');

// Name and size are judged separately, the name's message first: "a b" with 300 gives two
// messages. The sizes sit on the limits: 2047 is too short, 2048 and 16384 pass, 16385 is too
// long. An empty size counts as too short, and twenty digits that fit no int must still end as too
// long instead of wrapping round. New passwords need eight characters, not bytes: seven two-byte
// UTF-8 letters make 14 bytes and are still too short.
INSTANTIATE_TEST_SUITE_P(
    dialogs, dialog_check,
    ::testing::Values(
        check_case{"key_ok", key, "gw", "2048", {}},
        check_case{"key_largest", key, "gw", "16384", {}},
        check_case{"key_blank_and_small", key, "a b", "300",
                   {IDS_NAME_NOT_ALPHANUMERIC, IDS_KEY_TOO_SHORT}},
        check_case{"key_empty_name_only", key, "", "4096", {IDS_NAME_EMPTY}},
        check_case{"key_empty_and_small", key, "", "2047",
                   {IDS_NAME_EMPTY, IDS_KEY_TOO_SHORT}},
        check_case{"key_empty_size", key, "gw", "", {IDS_KEY_TOO_SHORT}},
        check_case{"key_too_large", key, "gw", "16385", {IDS_KEY_TOO_LONG}},
        check_case{"key_digits_beyond_int", key, "gw", "99999999999999999999",
                   {IDS_KEY_TOO_LONG}},
        check_case{"key_reserved_name", key, "keys", "2048", {IDS_NAME_RESERVED}},
        check_case{"key_env_and_small", key, "ENV", "1024",
                   {IDS_NAME_RESERVED, IDS_KEY_TOO_SHORT}},
        check_case{"key_used_name", key, "used", "2048", {IDS_KEY_EXISTS}},
        check_case{"key_name_differs_in_case", key, "Used", "2048", {}},
        check_case{"cert_ok", cert_name, "gw_1", "", {}},
        check_case{"cert_reserved_name", cert_name, "roots", "", {IDS_NAME_RESERVED}},
        check_case{"cert_default_name", cert_name, "default", "", {IDS_NAME_RESERVED}},
        check_case{"cert_dot", cert_name, "gw.crt", "", {IDS_NAME_NOT_ALPHANUMERIC}},
        check_case{"cert_empty", cert_name, "", "", {IDS_NAME_EMPTY}},
        check_case{"request_empty", subject, "", "", {IDS_NAME_EMPTY}},
        check_case{"request_slash_form", subject, "/C=DE/O=Example/CN=gw", "", {}},
        check_case{"request_without_slash", subject, "CN=x", "", {IDS_SUBJECT_INVALID}},
        check_case{"request_unknown_key", subject, "/XX=1", "", {IDS_SUBJECT_INVALID}},
        check_case{"password_one_character", password, "x", "", {}},
        check_case{"password_empty", password, "", "", {IDS_PASSWORD_TOO_SHORT}},
        check_case{"password_too_long", password, long_password, "", {IDS_PASSWORD_TOO_LONG}},
        check_case{"new_password_ok", check_new_password, "12345678", "12345678", {}},
        check_case{"new_password_seven", check_new_password, "1234567", "1234567",
                   {IDS_PASSWORD_TOO_SHORT}},
        check_case{"new_password_seven_and_differs", check_new_password, "1234567", "1234568",
                   {IDS_PASSWORD_TOO_SHORT, IDS_PASSWORDS_DIFFER}},
        check_case{"new_password_case_differs", check_new_password, "Password", "password",
                   {IDS_PASSWORDS_DIFFER}},
        check_case{"new_password_counts_characters", check_new_password,
                   "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4",
                   "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4",
                   {IDS_PASSWORD_TOO_SHORT}},
        check_case{"new_password_too_long", check_new_password, long_password, long_password,
                   {IDS_PASSWORD_TOO_LONG}},
        check_case{"partner_one_character", partner, "*", "", {IDS_NAME_EMPTY}},
        check_case{"partner_empty", partner, "", "", {IDS_NAME_EMPTY}},
        check_case{"partner_two_characters", partner, "/*", "", {}}),
    test::param_name{});

// The starting point of the session rows. It has to pass check_session by itself, or a fault in it
// would hide the one a row brings in and the rows that expect no message would fail.
TnewsessionXfer complete_session() {
  // The null record asks for a new session; the lists are keys, certificates and root
  // certificates, in that order. The fields set below start out empty or are needed for the check
  // to pass.
  TnewsessionXfer x = session_xfer_from(nullptr, {"k"}, {"c"}, {"r"});
  x.name = "web";
  x.port = "8443";
  x.server = "host";
  x.serverport = "80";
  return x;
}

struct session_check_case {
  std::string name;
  // Edits the complete record in place before the check. A lambda converts to this pointer type as
  // long as it captures nothing.
  void (*change)(TnewsessionXfer&);
  std::vector<int> messages;
};

class session_check : public ::testing::TestWithParam<session_check_case> {};

TEST_P(session_check, shows_the_first_failure_only) {
  // Built anew for each row, so no change carries over to the next one.
  TnewsessionXfer x = complete_session();
  GetParam().change(x);
  // Unlike the key check, which can return two messages, check_session stops at the first failure,
  // so the expected list holds one message or none.
  EXPECT_EQ(check_session(x), GetParam().messages);
}

// Rows with two faults fix the order of the checks: name before local port, local port before
// host, server port before host. Timeouts may have blanks around them or be empty, but a port of
// "80 " is refused. 2147483648 is one more than the largest 32-bit int and gets the message for
// too large, while "-5" counts as no number. The service name row needs https and ftp in the
// service database of the machine that runs the test. An unknown cipher name is tolerated beside a
// known one, but not alone.
INSTANTIATE_TEST_SUITE_P(
    fields, session_check,
    ::testing::Values(
        session_check_case{"complete", [](TnewsessionXfer&) {}, {}},
        session_check_case{"empty_name", [](TnewsessionXfer& x) { x.name.clear(); x.port.clear(); },
                           {IDS_NAME_EMPTY}},
        session_check_case{"blank_in_name", [](TnewsessionXfer& x) { x.name = "a b"; },
                           {IDS_NAME_NOT_ALPHANUMERIC}},
        session_check_case{"hyphen_in_name", [](TnewsessionXfer& x) { x.name = "a-b"; },
                           {IDS_NAME_NOT_ALPHANUMERIC}},
        session_check_case{"reserved_name", [](TnewsessionXfer& x) { x.name = "ENV"; },
                           {IDS_NAME_RESERVED}},
        session_check_case{"port_and_host_empty",
                           [](TnewsessionXfer& x) { x.port.clear(); x.server.clear(); },
                           {IDS_LOCAL_PORT_EMPTY}},
        session_check_case{"server_port_before_host",
                           [](TnewsessionXfer& x) { x.serverport.clear(); x.server.clear(); },
                           {IDS_SERVER_PORT_EMPTY}},
        session_check_case{"host_empty", [](TnewsessionXfer& x) { x.server.clear(); },
                           {IDS_SERVER_HOST_EMPTY}},
        session_check_case{"timeout_not_a_number", [](TnewsessionXfer& x) { x.timeout = "abc"; },
                           {IDS_TIMEOUT_NOT_NUMBER}},
        session_check_case{"timeout_negative",
                           [](TnewsessionXfer& x) { x.accept_timeout = "-5"; },
                           {IDS_TIMEOUT_NOT_NUMBER}},
        session_check_case{"timeout_between_blanks_or_empty",
                           [](TnewsessionXfer& x) { x.timeout = " 30 "; x.accept_timeout = ""; },
                           {}},
        session_check_case{"timeout_too_large",
                           [](TnewsessionXfer& x) { x.accept_timeout = "2147483648"; },
                           {IDS_TIMEOUT_TOO_LARGE}},
        // Ports as the agents read them: 1-65535 or a service name this computer knows.
        session_check_case{"local_port_a_word", [](TnewsessionXfer& x) { x.port = "abc"; },
                           {IDS_LOCAL_PORT_UNKNOWN}},
        session_check_case{"local_port_zero", [](TnewsessionXfer& x) { x.port = "0"; },
                           {IDS_LOCAL_PORT_UNKNOWN}},
        session_check_case{"local_port_beyond_65535",
                           [](TnewsessionXfer& x) { x.port = "65536"; },
                           {IDS_LOCAL_PORT_UNKNOWN}},
        session_check_case{"local_port_with_a_blank", [](TnewsessionXfer& x) { x.port = "80 "; },
                           {IDS_LOCAL_PORT_UNKNOWN}},
        session_check_case{"ports_by_service_name",
                           [](TnewsessionXfer& x) { x.port = "https"; x.serverport = "ftp"; },
                           {}},
        session_check_case{"highest_port", [](TnewsessionXfer& x) { x.port = "65535"; }, {}},
        session_check_case{"server_port_beyond_65535",
                           [](TnewsessionXfer& x) { x.serverport = "70000"; },
                           {IDS_SERVER_PORT_UNKNOWN}},
        session_check_case{"server_port_before_host_check",
                           [](TnewsessionXfer& x) { x.serverport = "abc"; x.server.clear(); },
                           {IDS_SERVER_PORT_UNKNOWN}},
        // Cipher lists as the agents judge them at their start.
        session_check_case{"cipher_list_with_unauthenticated_suites",
                           [](TnewsessionXfer& x) { x.cipher = "ALL"; },
                           {IDS_CIPHER_LIST_REFUSED}},
        session_check_case{"cipher_list_without_encryption",
                           [](TnewsessionXfer& x) { x.cipher = "NULL-SHA256"; },
                           {IDS_CIPHER_LIST_REFUSED}},
        session_check_case{"cipher_list_lowering_the_security_level",
                           [](TnewsessionXfer& x) { x.cipher = "DEFAULT:@SECLEVEL=0"; },
                           {IDS_CIPHER_LIST_REFUSED}},
        session_check_case{"cipher_list_naming_nothing_known",
                           [](TnewsessionXfer& x) { x.cipher = "NO-SUCH-SUITE"; },
                           {IDS_CIPHER_LIST_REFUSED}},
        session_check_case{"cipher_list_the_agents_take",
                           [](TnewsessionXfer& x) { x.cipher = "ECDHE+AESGCM:UNKNOWN-NAME"; },
                           {}},
        session_check_case{"cipher_list_before_ssl_boxes",
                           [](TnewsessionXfer& x) {
                             // Cleared boxes alone would give IDS_SSL_VERSION_NONE, so the cipher
                             // message shows that the list is judged before the boxes.
                             x.cipher = "aNULL";
                             x.ssl2 = false;
                             x.ssl3 = false;
                           },
                           {IDS_CIPHER_LIST_REFUSED}},
        session_check_case{"neither_ssl_box",
                           [](TnewsessionXfer& x) { x.ssl2 = false; x.ssl3 = false; },
                           {IDS_SSL_VERSION_NONE}},
        session_check_case{"ssl3_alone", [](TnewsessionXfer& x) { x.ssl2 = false; }, {}}),
    test::param_name{});

TEST(session_xfer, a_new_session_starts_empty_with_first_entries_selected) {
  // Two keys but no certificates, so one record shows both outcomes: the first entry selected, and
  // no selection at all.
  const TnewsessionXfer x = session_xfer_from(nullptr, {"k1", "k2"}, {}, {"r"});
  EXPECT_EQ(x.name, "");
  EXPECT_EQ(x.timeout, "0");
  EXPECT_EQ(x.accept_timeout, "0");
  EXPECT_EQ(x.key.selected, 0);
  EXPECT_EQ(x.cert.selected, -1);  // an empty list has no selection ...
  EXPECT_EQ(x.cert.selected_text(), "");  // ... and stores the empty name
  // The caller passes no protocols; the entries have to be those of session_protocols().
  EXPECT_EQ(x.protocol.entries, session_protocols());
  EXPECT_EQ(x.protocol.selected, 0);
  EXPECT_FALSE(x.single_connection || x.cache || x.noclientauth);
  // Both SSL boxes: stored as it is, the session has a mode every agent starts.
  EXPECT_TRUE(x.ssl2 && x.ssl3);
  stored_session s(x);
  // Both boxes ticked make mode 1, as in sslmode_from_boxes(true, true).
  EXPECT_EQ(s.record().sslmode, 1);
  EXPECT_TRUE(secconf_sslmode_known(s.record().sslmode));
  // multicall is the reverse of the single_connection box: the box is clear here, so 1 is stored.
  EXPECT_EQ(s.record().multicall, 1);
}

TEST(session_xfer, a_stored_session_comes_back_unchanged) {
  // With 300 characters, a fixed buffer of 256 bytes anywhere on the way would cut the text and
  // fail the comparison below.
  const std::string long_cipher(300, 'A');
  session_record r{};
  r.name = "web";
  r.bindaddr = "127.0.0.1";
  r.port = "8443";
  r.server = "host";
  r.serverport = "80";
  // The record holds a bare pointer, so long_cipher has to outlive r and the comparisons.
  r.cipherlist = long_cipher.c_str();
  r.cert = "c2";
  r.root = "gone";  // a root certificate deleted since: kept, not replaced by another
  r.key = "k1";
  // Zero ticks the single_connection box, which must turn into zero again on the way back.
  r.multicall = 0;
  r.command = "cmd";
  r.minres = 1;
  r.autoclose = 1;
  // The dialog shows this field as the selected entry of its protocol list.
  r.login = "mssql";
  r.cache = 1;
  r.timeout = 600;
  r.accept_timeout = 30;
  r.nodelay = 1;
  // Mode 2 ticks the ssl3 box alone, and that combination has to yield 2 again.
  r.sslmode = 2;
  r.noclientauth = 1;
  const TnewsessionXfer x = session_xfer_from(&r, {"k0", "k1"}, {"c1", "c2"}, {"r1"});
  EXPECT_EQ(x.key.selected_text(), "k1");
  // The stored name missing from the list is added behind the existing entries, and the selection
  // points to it.
  EXPECT_EQ(x.root.entries, (std::vector<std::string>{"r1", "gone"}));
  EXPECT_EQ(x.root.selected_text(), "gone");
  EXPECT_EQ(x.protocol.selected_text(), "mssql");
  EXPECT_TRUE(x.single_connection);
  EXPECT_FALSE(x.ssl2);
  EXPECT_TRUE(x.ssl3);

  stored_session s(x);
  const session_record& back = s.record();
  // EXPECT_STREQ compares the characters, not the pointers, and tells a null pointer from an empty
  // text. A text field missing from this list could get lost in the conversion unnoticed.
  for (auto field : {&session_record::name, &session_record::bindaddr, &session_record::port,
                     &session_record::server, &session_record::serverport,
                     &session_record::cipherlist, &session_record::cert, &session_record::root,
                     &session_record::key, &session_record::command, &session_record::login})
    EXPECT_STREQ(back.*field, r.*field);
  // The numbers need a loop of their own, because a braced list in a range-for must deduce one
  // pointer-to-member type.
  for (auto field : {&session_record::multicall, &session_record::minres,
                     &session_record::autoclose, &session_record::cache, &session_record::timeout,
                     &session_record::accept_timeout, &session_record::nodelay,
                     &session_record::sslmode, &session_record::noclientauth})
    EXPECT_EQ(back.*field, r.*field);
}

TEST(session_xfer, ssl_boxes_and_modes) {
  EXPECT_EQ(sslmode_from_boxes(true, true), 1);
  EXPECT_EQ(sslmode_from_boxes(true, false), 0);
  EXPECT_EQ(sslmode_from_boxes(false, true), 2);
  // No box ticked has a number of its own, 100, which keeps it apart from mode 0, the ssl2 box
  // alone.
  EXPECT_EQ(sslmode_from_boxes(false, false), 100);
  // 100 and the unlisted 7 both have to clear the two boxes. The boxes cannot carry 7 back:
  // sslmode_from_boxes makes 100 of two clear boxes.
  for (int mode : {0, 1, 2, 100, 7}) {
    session_record r{};
    r.sslmode = mode;
    const TnewsessionXfer x = session_xfer_from(&r, {}, {}, {});
    // Mode 0 ticks ssl2, mode 2 ticks ssl3 and mode 1 ticks both. The mode is streamed so that a
    // failure names its pass through the loop.
    EXPECT_EQ(x.ssl2, mode == 0 || mode == 1) << mode;
    EXPECT_EQ(x.ssl3, mode == 1 || mode == 2) << mode;
  }
}

}  // namespace
}  // namespace zub
