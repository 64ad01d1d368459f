// The service's parameters as the installed service finds them: the configuration path in
// its Parameters key, the password in private data or, from earlier installations, in a
// "Password" value; and the session name taken from the service name.
#include "agent_support.h"

#include "platform/eventlog.h"
#include "platform/lsa.h"
#include "platform/registry.h"
#include "service/service_host.h"
#include "service/service_params.h"
#include "svcctl/svcctl.h"
#include "tests/support/param_name.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>

namespace zub::testing {
namespace {

// Names both the registry key and the private data entry the test writes. The expected path in
// key_path spells this name out again, so the two have to change together.
const std::string service = "ZUB Server - ftp1";

// One row of the table: what is stored before the read, and what the read has to give back. An
// optional without a value means the item is never written, which differs from storing an empty
// text. With key_exists false, configuration and password_value are ignored, since both live under
// the key.
struct parameters_case {
    const char* name;
    bool key_exists;
    std::optional<std::string> configuration;
    std::optional<std::string> private_data;
    std::optional<std::string> password_value;
    int result;
    std::string password;                // expected when result is 1
    std::vector<std::string> messages;   // what the sink receives, in order
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in place
// of the object's raw bytes.
void PrintTo(const parameters_case& c, std::ostream* os) { *os << c.name; }

class service_parameters : public ::testing::TestWithParam<parameters_case> {
protected:
    // Runs before each row's body, and each row gets a fixture of its own, so what one row stores
    // under its root is not there for the next.
    void SetUp() override { ::setenv("ZUB_ROOT", root_.path().c_str(), 1); }
    temp_dir root_;
};

// Stores what the row asks for, calls read_service_parameters once, then compares the result, the
// outputs and the full text left in the sink. The outputs are looked at only for result 1; a
// failing row is judged by its return value and messages.
TEST_P(service_parameters, are_read_as_the_back_end_left_them)
{
    const parameters_case& c = GetParam();
    if (c.key_exists) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, service_parameters_key(service).c_str(),
                                 KEY_ALL_ACCESS, &key),
                  ERROR_SUCCESS);
        if (c.configuration)
            reg_set_string(key, "Configuration", *c.configuration);
        if (c.password_value)
            reg_set_string(key, "Password", *c.password_value);
        RegCloseKey(key);
    }
    // Stored outside the key_exists block, so a row can have a password in private data and no
    // Parameters key at all.
    if (c.private_data) {
        LSA_HANDLE policy = nullptr;
        ASSERT_EQ(LsaOpenPolicy(nullptr, POLICY_CREATE_SECRET, &policy), ERROR_SUCCESS);
        ASSERT_EQ(LsaStorePrivateData(policy, service.c_str(), c.private_data->data(),
                                      c.private_data->size()),
                  ERROR_SUCCESS);
        LsaClose(policy);
    }

    BIO* sink = BIO_new(BIO_s_mem());
    std::string config;
    secret_buffer password;
    EXPECT_EQ(read_service_parameters(sink, service, config, password), c.result);
    // A row expecting 1 must have a configuration, because the optional is dereferenced here
    // without a check.
    if (c.result == 1) {
        EXPECT_EQ(config, *c.configuration);
        EXPECT_EQ(std::string(password.view()), c.password);
    }
    // The pointer leads into the BIO's own buffer, so the text is copied into a string before
    // BIO_free releases it.
    char* data = nullptr;
    long n = BIO_get_mem_data(sink, &data);
    std::string written(data, static_cast<size_t>(n));
    BIO_free(sink);
    // Messages are joined with nothing between them, so a row with two expects them back to back
    // in the sink. A row with none requires that nothing was written.
    std::string expected;
    for (const auto& m : c.messages)
        expected += m;
    EXPECT_EQ(written, expected);
}

const std::string key_path = "SYSTEM\\CurrentControlSet\\Services\\ZUB Server - ftp1\\Parameters";

// The rows cover the precedence of private data over the value, the fallback to the value, and a
// missing password, which still succeeds with an empty one. The last two show that a stored
// password does not make up for a missing key or configuration.
const parameters_case parameters_cases[] = {
    {"private_data_wins_over_the_password_value", true, "/etc/zub/a.zub", "from private data",
     "from the registry", 1, "from private data", {}},
    {"password_value_when_no_private_data", true, "/etc/zub/a.zub", std::nullopt, "legacy", 1,
     "legacy", {}},
    {"no_password_at_all_leaves_it_empty", true, "/etc/zub/a.zub", std::nullopt, std::nullopt, 1,
     "", {}},
    {"private_data_without_a_key", false, std::nullopt, "secret", std::nullopt, 0, "",
     {"Unable to open key: " + key_path}},
    {"key_without_configuration", true, std::nullopt, "secret", std::nullopt, 0, "",
     {"Unable to get length of the value Configuration", "unable to retrieve parameters"}},
};

INSTANTIATE_TEST_SUITE_P(stored, service_parameters, ::testing::ValuesIn(parameters_cases),
                         test::param_name());

// The prefix has to match in case and spacing, including its final blank. "ZUB Server" and "ZUB
// Server - " both give an empty session, and only has_service_prefix tells the invalid name from
// the valid one.
TEST(service_name, gives_the_session_after_the_exact_prefix)
{
    struct {
        const char* service;
        bool valid;
        const char* session;
    } const cases[] = {
        {"ZUB Server - ftp1", true, "ftp1"},
        {"zub server - ftp1", false, ""},
        {"ZUB Server -ftp1", false, ""},
        {"ZUB Server", false, ""},
        {"ZUB Server - ", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service);
        EXPECT_EQ(has_service_prefix(c.service), c.valid);
        EXPECT_EQ(session_of_service(c.service), c.session);
    }
}

} // namespace
} // namespace zub::testing

namespace zub::testing {
namespace {

// Runs each real program to its end and checks its status, its whole error output and the event
// log file it was pointed to.
TEST(service_program, started_by_hand_says_how_it_runs_and_ends_with_status_two)
{
    for (const char* program : {"zubss", "zubcc"}) {
        SCOPED_TRACE(program);
        temp_dir dir;
        const std::string events = dir / "events.log";
        // run_program passes each pair on as NAME=value, so ZUB_SERVICE reaches the child set to
        // an empty text, replacing any value the test itself inherited.
        child_result r = run_program({std::string(ZUB_BIN_DIR) + "/" + program},
                                   "", {{"ZUB_ROOT", dir.path()}, {"ZUB_EVENTLOG", events},
                                        {"ZUB_SERVICE", ""}},
                                   30s);
        EXPECT_EQ(r.exit_code, 2);
        // The hint names the program by its real path, so it works from any directory.
        const std::unique_ptr<char, decltype(&std::free)> real(
            ::realpath((std::string(ZUB_BIN_DIR) + "/" + program).c_str(), nullptr), &std::free);
        // Has to stop the test here, as the expected text below is built from this pointer.
        ASSERT_NE(real, nullptr);
        EXPECT_EQ(r.err, std::string(program) + " runs as a service: install it with 'zubsc install "
                         "SESSION " + real.get() + " CONFIG' and start it with 'zubsc start SESSION'\n");
        // Nothing of a service went wrong: the machine's event log gets no line.
        EXPECT_EQ(read_file(events), "");
    }
}

} // namespace
} // namespace zub::testing
