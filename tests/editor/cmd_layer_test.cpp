// The command layer driven directly, as the manager drives it: a record filled by hand, one
// configuration held across several commands, messages collected in a memory BIO.

#include "editor/cmdstate.h"
#include "editor/reports.h"
#include "czub_fixture.h"
#include "tests/support/memory_bio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace zub {
namespace {

using test::bio_text;

// A session with every value an insert requires; the key, certificate and root certificate it
// names need not be stored.
session_record session_to_insert(const char* root) {
    session_record s{};
    s.port = "1";
    s.server = "h";
    s.serverport = "2";
    s.cert = "nocert";
    s.key = "nokey";
    s.root = root;
    return s;
}

class cmd_layer : public ::testing::Test {
protected:
    cmd_layer() : messages_(BIO_new(BIO_s_mem())) {
        std::strcpy(password_, "pw");
        st_.path = path_.c_str();
        st_.password = password_;
        st_.cipher_name = "des3";
        st_.digest_name = "md5";
        st_.messages = messages_.get();
    }
    int run(object_type object, command_type command, const char* name = nullptr) {
        st_.object = object;
        st_.command = command;
        st_.session.name = name;
        return cmd_execute(st_);
    }
    std::string messages() { return bio_text(messages_.get()); }

    test::temp_dir dir_;
    std::string path_ = dir_ / "conf.zub";
    char password_[password_buffer_size]{};
    bio_ptr messages_;
    cmdstate st_;
};

TEST_F(cmd_layer, configuration_is_held_from_open_to_close_and_written_only_when_modified) {
    EXPECT_EQ(cmd_execute(st_), 0);  // nothing held
    EXPECT_EQ(cmd_close_config(st_), 0);
    ASSERT_EQ(cmd_open_config(st_), 1);  // no file: an empty configuration
    EXPECT_EQ(cmd_save_config(st_), 1);  // not modified: nothing written
    EXPECT_FALSE(test::fs::exists(path_));

    // A failed delete still marks the configuration modified, so the save writes it.
    EXPECT_EQ(run(object_type::key, command_type::remove, "nokey"), 0);
    EXPECT_TRUE(st_.modified);
    EXPECT_EQ(cmd_save_config(st_), 1);
    EXPECT_FALSE(st_.modified);
    EXPECT_TRUE(test::fs::exists(path_));
    EXPECT_EQ(cmd_close_config(st_), 1);
    EXPECT_EQ(cmd_close_config(st_), 0);
    const std::string missing_key = "key nokey does not exist\n";
    EXPECT_EQ(messages(), missing_key);

    // A wrong password does not open it.
    std::strcpy(password_, "other");
    EXPECT_EQ(cmd_open_config(st_), 0);
    EXPECT_EQ(messages(), missing_key + "Unable to read secure config file " + path_ +
                              ": wrong password or damaged file\n");
}

TEST_F(cmd_layer, key_generation_reports_progress_and_password_change_rekeys) {
    ASSERT_EQ(cmd_open_config(st_), 1);
    int steps = 0;
    st_.progress = [&](int, int) {
        ++steps;
        return true;
    };
    st_.key_bits = secconf_min_key_bits;
    ASSERT_EQ(run(object_type::key, command_type::generate_key, "k1"), 1) << messages();
    EXPECT_GT(steps, 0);

    EXPECT_EQ(run(object_type::key, command_type::list), 1);
    EXPECT_EQ(st_.list_result, std::vector<std::string>{"k1"});

    const std::string text_before = secconf_get_key_text(st_.config.get(), "k1");
    st_.new_password = "pw2";
    st_.modified = false;
    ASSERT_EQ(run(object_type::password, command_type::change_password), 1);
    EXPECT_TRUE(st_.modified);
    // The record's password is now the new one, and nothing of the old one stays behind it.
    EXPECT_STREQ(password_, "pw2");
    for (std::size_t i = 3; i < password_buffer_size; ++i) ASSERT_EQ(password_[i], 0) << i;
    const char* text_after = secconf_get_key_text(st_.config.get(), "k1");
    ASSERT_NE(text_after, nullptr);
    EXPECT_NE(text_before, text_after);
    evp_pkey_ptr key(secconf_decrypt_key(text_after, "pw2", "des3"));
    EXPECT_NE(key, nullptr);

    // Change password needs the password object type.
    EXPECT_EQ(run(object_type::key, command_type::change_password), 0);
    EXPECT_EQ(messages(), "illegal operation mode\n");
}

TEST_F(cmd_layer, messages_name_what_is_missing) {
    ASSERT_EQ(cmd_open_config(st_), 1);
    const struct {
        object_type object;
        command_type command;
        const char* name;
        const char* message;
    } cases[] = {
        {object_type::key, command_type::none, nullptr, "illegal command\n"},
        {object_type::key, command_type::view, "k", "illegal operation mode\n"},
        {object_type::key, command_type::insert, "k", "illegal operation mode\n"},
        {object_type::none, command_type::list, nullptr, "illegal operation mode\n"},
        {object_type::cert, command_type::request, "c", "illegal operation mode\n"},
        {object_type::cert, command_type::view, nullptr, "view sub-command requires object name (-N)\n"},
        {object_type::key, command_type::generate_key, nullptr, "generate sub-command requires object name (-N)\n"},
        {object_type::key, command_type::request, nullptr, "request sub-command requires object name (-N)\n"},
        {object_type::root, command_type::insert, nullptr, "insert sub-command requires object name (-N)\n"},
        {object_type::session, command_type::remove, "a b", "illegal object name: \"a b\"\n"},
        {object_type::session, command_type::list, "default", "illegal object name: \"default\"\n"},
    };
    for (const auto& c : cases) {
        BIO_reset(messages_.get());
        EXPECT_EQ(run(c.object, c.command, c.name), 0) << c.message;
        EXPECT_EQ(messages(), c.message);
    }
    // A session insert with nothing given names only the first missing value.
    BIO_reset(messages_.get());
    EXPECT_EQ(run(object_type::session, command_type::insert, "s"), 0);
    EXPECT_EQ(messages(), "insert session sub-command requires local port (-L)\n");
    EXPECT_FALSE(st_.modified);
}

TEST_F(cmd_layer, reports_replace_each_other_and_session_without_client_authentication_checks_as_a_client) {
    ASSERT_EQ(cmd_open_config(st_), 1);
    const std::string ca_key = dir_ / "ca.key", ca = dir_ / "ca.pem";
    ASSERT_TRUE(test::place_key(dir_.path(), "ca"));
    test::openssl({"req", "-x509", "-new", "-key", ca_key, "-out", ca, "-subj", "/CN=root", "-days",
                   "2"});
    st_.file_name = ca.c_str();
    ASSERT_EQ(run(object_type::root, command_type::insert, "ca"), 1) << messages();

    // Client authentication off: the user certificate and key named are not needed.
    session_record& s = st_.session;
    s.port = "1";
    s.server = "h";
    s.serverport = "2";
    s.cert = "nocert";
    s.key = "nokey";
    s.root = "ca";
    s.noclientauth = 1;
    ASSERT_EQ(run(object_type::session, command_type::insert, "s"), 1) << messages();
    ASSERT_EQ(run(object_type::session, command_type::view, "s"), 1);
    const std::string report = bio_text(st_.report.get());
    EXPECT_NE(report.find("Client authentication:no\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Session status:       ok\n"), std::string::npos) << report;

    // The same session with client authentication on misses its user certificate.
    s.noclientauth = 0;
    ASSERT_EQ(run(object_type::session, command_type::insert, "s"), 1);
    ASSERT_EQ(run(object_type::session, command_type::view, "s"), 1);
    EXPECT_NE(bio_text(st_.report.get()).find("Session status:       invalid user certificate\n"),
              std::string::npos);

    // Values that only an agent's start reads: the status names the first one it would refuse.
    s.noclientauth = 1;
    struct status_case {
        const char* what;
        std::function<void(session_record&)> change;
        const char* status;
    };
    const status_case cases[] = {
        {"known mode", [](session_record& r) { r.sslmode = 2; }, "ok"},
        {"unknown mode", [](session_record& r) { r.sslmode = 100; }, "unknown SSL mode 100"},
        {"cipher list with unauthenticated suites", [](session_record& r) { r.cipherlist = "ALL"; },
         "invalid cipher list"},
        {"cipher list nothing matches", [](session_record& r) { r.cipherlist = "nonsense"; },
         "invalid cipher list"},
        {"usable cipher list", [](session_record& r) { r.cipherlist = "HIGH:!aNULL"; }, "ok"},
        {"local port word", [](session_record& r) { r.port = "abc"; }, "local port \"abc\" unknown"},
        {"local port zero", [](session_record& r) { r.port = "0"; }, "local port \"0\" unknown"},
        {"server port beyond range", [](session_record& r) { r.serverport = "70000"; },
         "server port \"70000\" unknown"},
        {"service names", [](session_record& r) { r.port = "https"; r.serverport = "http"; }, "ok"},
    };
    for (const auto& c : cases) {
        session_record r = session_to_insert("ca");
        r.noclientauth = 1;
        c.change(r);
        s = r;
        ASSERT_EQ(run(object_type::session, command_type::insert, "s"), 1) << c.what << messages();
        ASSERT_EQ(run(object_type::session, command_type::view, "s"), 1) << c.what;
        const std::string view = bio_text(st_.report.get());
        EXPECT_NE(view.find(std::string("Session status:       ") + c.status + "\n"), std::string::npos)
            << c.what << "\n" << view;
    }
    s = session_to_insert("ca");

    // A view of something missing leaves an empty report, not the previous one.
    EXPECT_EQ(run(object_type::session, command_type::view, "nosuch"), 0);
    ASSERT_NE(st_.report, nullptr);
    EXPECT_EQ(bio_text(st_.report.get()), "");
    EXPECT_EQ(messages(), "session nosuch does not exist\n");
}

// The session view says whom the partner list lets in when that is not what a reader would
// expect: without partners every peer its root certificate vouches for, and with client
// authentication off any client at all, or none once there are partners (a server-mode agent
// then has no subject to match them against).
TEST_F(cmd_layer, the_partner_list_line_says_whom_the_session_lets_in) {
    ASSERT_EQ(cmd_open_config(st_), 1);
    struct row {
        const char* what;
        int noclientauth;
        bool partner;
        const char* line;  // null: no partner list line
    } rows[] = {
        {"partners", 0, true, nullptr},
        {"no partners", 0, false,
         "Partner list:         empty; any peer certificate signed by its root certificate is "
         "accepted\n"},
        {"no client authentication, no partners", 1, false,
         "Partner list:         empty; a server-mode agent lets in any client, with or without a "
         "certificate (client authentication is off)\n"},
        {"no client authentication, partners", 1, true,
         "Partner list:         denies every client of a server-mode agent, which asks no client "
         "certificate (client authentication is off)\n"},
    };
    const char* const names[] = {"s0", "s1", "s2", "s3"};
    static_assert(std::size(names) == std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const row& r = rows[i];
        const char* name = names[i];
        SCOPED_TRACE(r.what);
        st_.session = session_to_insert("ca");
        st_.session.noclientauth = r.noclientauth;
        ASSERT_EQ(run(object_type::session, command_type::insert, name), 1) << messages();
        if (r.partner) {
            st_.partner_name = "/CN=client";
            ASSERT_EQ(run(object_type::partner, command_type::insert, name), 1) << messages();
        }
        ASSERT_EQ(run(object_type::session, command_type::view, name), 1) << messages();
        const std::string view = bio_text(st_.report.get());
        if (r.line) {
            EXPECT_NE(view.find(r.line), std::string::npos) << view;
        } else {
            EXPECT_EQ(view.find("Partner list:"), std::string::npos) << view;
        }
    }
}

}  // namespace
}  // namespace zub
