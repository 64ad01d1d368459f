// The password request of a starting agent service, as the manager finds it: the session's
// own on this computer, one not asked about yet, none for another computer's services.

#include "manager/monitor/service_password.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <optional>
#include <string>

#include "svcctl/svcctl.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace zub {
namespace {

class service_password : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* root = getenv("ZUB_ROOT")) saved_root_ = root;
    setenv("ZUB_ROOT", root_.path().c_str(), 1);
    allow_password_requests();
  }
  void TearDown() override {
    cancel_password_requests();  // no asking thread outlives the test
    if (saved_root_)
      setenv("ZUB_ROOT", saved_root_->c_str(), 1);
    else
      unsetenv("ZUB_ROOT");
  }

  // Waits (bounded) until the session's request is pending.
  std::optional<password_request> wait_for(const std::string& session) {
    std::optional<password_request> request;
    test::wait_until(
        [&] { return (request = pending_password_request(".", session, {})).has_value(); }, 30.0);
    return request;
  }

  test::temp_dir root_{"zub-mgr-askpass"};
  std::optional<std::string> saved_root_;
};

TEST_F(service_password, the_sessions_own_request_is_found_once_and_answered) {
  auto asking = std::async(std::launch::async, [] {
    secret_buffer typed;
    const ask_result result = ask_password(service_name_for_session("web"), "web", typed);
    return std::make_pair(result, std::string(typed.view()));
  });
  const std::optional<password_request> request = wait_for("web");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->session, "web");
  EXPECT_FALSE(pending_password_request(".", "mail", {}));
  EXPECT_FALSE(pending_password_request(".", "web", {request->id}));  // asked already
  EXPECT_FALSE(pending_password_request("gw.example.org", "web", {}));  // answered there

  const secret_buffer answer(std::string_view("tunnel password"));
  ASSERT_EQ(answer_password_request(*request, &answer), DWORD(ERROR_SUCCESS));
  const auto [result, typed] = asking.get();
  EXPECT_EQ(result, ask_result::ok);
  EXPECT_EQ(typed, "tunnel password");
  EXPECT_FALSE(pending_password_request(".", "web", {}));
}

}  // namespace
}  // namespace zub
