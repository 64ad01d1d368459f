// The configuration password inside the agent service: wiped as soon as the session is built,
// and a "Password" value that an earlier installation left read without a copy left behind.
#include "agent_world.h"

#include "platform/registry.h"
#include "service/service_params.h"
#include "service/worker_slot.h"
#include "service/zubworker.h"
#include "tests/support/memory_bio.h"
#include "tests/support/memory_scan.h"

#include <openssl/crypto.h>

#include <cstdio>

namespace zub::testing {
namespace {

class service_secrets : public agent_world {};

TEST_F(service_secrets, the_password_is_wiped_once_the_session_is_built)
{
    const std::string password_text = "tunnel password";
    const std::string config = make_config("agent", password_text, server_subject, "wipe",
                                           free_port(), free_port(), "/O=Zub Test/CN=*");
    secret_buffer password(password_text);
    worker_slot slot;
    std::atomic<bool> running{false};
    bool wiped_while_running = false;
    BIO* sink = BIO_new(BIO_s_mem());
    std::thread service([&] {
        worker_run(sink, config, password, "wipe", 1, slot, [&] {
            wiped_while_running = password.empty();
            running = true;
        });
    });
    const bool ran = wait_until([&] { return running.load(); }, 30s);
    slot.request_stop();
    service.join();
    const std::string messages = test::bio_text(sink);
    BIO_free(sink);
    ASSERT_TRUE(ran) << messages;
    EXPECT_TRUE(wiped_while_running) << "the session ran with the password still in memory";
}

// The secret as the registry's file writes it (every byte escaped), so that its plain text is
// in no memory of the test until the registry decodes it.
constexpr char legacy_secret_escaped[] =
    "%6C%65%66%74%2D%62%79%2D%61%6E%2D%6F%6C%64%2D%69%6E%73%74%61%6C%6C%61%74%69%6F%6E";

TEST_F(service_secrets, a_legacy_password_value_leaves_no_copy_behind)
{
    const std::string service = "ZUB Server - legacy";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, service_parameters_key(service).c_str(),
                             KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    ASSERT_EQ(reg_set_string(key, "Configuration", "/etc/zub/legacy.zub"), ERROR_SUCCESS);
    const std::string values_file = reg_key_directory(key) + "/#values";
    RegCloseKey(key);
    {
        std::ofstream out(values_file, std::ios::app);
        out << "Password\tREG_SZ\t" << legacy_secret_escaped << "\n";
    }

    // In a child of its own, whose memory held the secret only where the service code put it.
    const int code = test::run_in_child([&] {
        char secret[sizeof legacy_secret_escaped / 3 + 1] = {};
        const std::size_t length = sizeof legacy_secret_escaped / 3;
        for (std::size_t i = 0; i < length; ++i) {
            unsigned byte = 0;
            if (std::sscanf(legacy_secret_escaped + 3 * i, "%%%2X", &byte) != 1)
                return 10;
            secret[i] = static_cast<char>(byte);
        }

        BIO* sink = BIO_new(BIO_s_mem());
        int read = 0;
        bool same = false;
        {
            std::string config;
            secret_buffer password;
            read = read_service_parameters(sink, service, config, password);
            same = password.view() == std::string_view(secret, length);
        }
        BIO_free(sink);
        if (read != 1)
            return 11;
        if (!same)
            return 12;
        // A freed block loses its first bytes to the allocator's bookkeeping: the rest of the
        // secret is what a copy freed without wiping still shows.
        constexpr std::size_t kept = 8;
        return test::memory_holds_copy(secret + kept, length - kept) ? 13 : 0;
    });
    EXPECT_NE(code, 10) << "the test's secret does not decode";
    EXPECT_NE(code, 11) << "the parameters were not read";
    EXPECT_NE(code, 12) << "the password read is not the stored one";
    EXPECT_NE(code, 13) << "a copy of the password stayed in the reader's memory";
    EXPECT_EQ(code, 0);
}

} // namespace
} // namespace zub::testing
