// The password request of a starting agent service, as the manager finds and answers it: the
// session's own on this computer, one not asked about yet; on another computer (a test sshd
// on loopback) through its zubsc, the password on ssh's standard input only; and what that
// zubsc's words come to, case by case.

#include "manager/monitor/service_password.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <optional>
#include <string>
#include <utility>

#include "svcctl/svcctl.h"
#include "tests/platform/remote_world.h"
#include "tests/support/param_name.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace zub {
namespace {

// An environment variable put back as it was when the test ends.
class saved_env {
 public:
  explicit saved_env(const char* name) : name_(name) {
    if (const char* value = getenv(name)) value_ = value;
  }
  ~saved_env() {
    if (value_)
      setenv(name_, value_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> value_;
};

class service_password : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZUB_ROOT", root_.path().c_str(), 1);
    allow_password_requests();
  }
  void TearDown() override {
    cancel_password_requests();  // no asking thread outlives the test
  }

  // The service of `session` asks for its password, as a starting agent service does.
  std::future<std::pair<ask_result, std::string>> ask(const std::string& session) {
    return std::async(std::launch::async, [session] {
      secret_buffer typed;
      const ask_result result = ask_password(service_name_for_session(session), session, typed);
      return std::make_pair(result, std::string(typed.view()));
    });
  }

  // Waits (bounded) until the session's request is pending on the computer.
  std::optional<password_request> wait_for(const std::string& computer,
                                           const std::string& session) {
    std::optional<password_request> request;
    test::wait_until(
        [&] {
          return (request = pending_password_request(computer, session, {})).has_value();
        },
        30.0);
    return request;
  }

  saved_env root_env_{"ZUB_ROOT"};
  saved_env settings_env_{"XDG_CONFIG_HOME"};
  test::temp_dir root_{"zub-mgr-askpass"};
};

TEST_F(service_password, the_sessions_own_request_is_found_once_and_answered) {
  auto asking = ask("web");
  const std::optional<password_request> request = wait_for(".", "web");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->session, "web");
  EXPECT_FALSE(pending_password_request(".", "mail", {}));
  EXPECT_FALSE(pending_password_request(".", "web", {request->id}));  // asked already

  const secret_buffer answer(std::string_view("tunnel password"));
  const password_answer answered = answer_service_password(".", *request, &answer);
  EXPECT_EQ(answered.outcome, password_answer_outcome::answered) << answered.text;
  const auto [result, typed] = asking.get();
  EXPECT_EQ(result, ask_result::ok);
  EXPECT_EQ(typed, "tunnel password");
  EXPECT_FALSE(pending_password_request(".", "web", {}));
}

// Another computer's request is found and answered by its zubsc over ssh; the password
// travels on ssh's standard input, never on the command line ssh is given.
TEST_F(service_password, another_computers_request_is_answered_there_through_ssh) {
  testing::remote_computer remote;
  const std::string problem = remote.start(root_.file("remote"));
  // The test sshd is installed by setup: a world that cannot start is a failure.
  ASSERT_EQ(problem, "");
  const std::string computer = std::string("\\\\") + testing::remote_computer::name;
  // The service asks on the other computer: under that computer's root (set before any
  // thread runs, and kept).
  setenv("ZUB_ROOT", remote.root().c_str(), 1);
  auto given = ask("web");
  std::optional<password_request> request = wait_for(computer, "web");
  ASSERT_TRUE(request) << remote.event_text();
  EXPECT_EQ(request->service, service_name_for_session("web"));
  EXPECT_EQ(request->session, "web");
  EXPECT_EQ(request->caption, "ZUB Service Password");
  EXPECT_FALSE(pending_password_request(computer, "mail", {}));
  EXPECT_FALSE(pending_password_request(computer, "web", {request->id}));  // asked already

  const std::string password = "tunnel password";
  const secret_buffer answer{std::string_view(password)};
  password_answer answered = answer_service_password(computer, *request, &answer);
  EXPECT_EQ(answered.outcome, password_answer_outcome::answered) << answered.text;
  auto [result, typed] = given.get();
  EXPECT_EQ(result, ask_result::ok);
  EXPECT_EQ(typed, password);
  EXPECT_FALSE(pending_password_request(computer, "web", {}));

  // Cancel ends the wait as Cancel; a request that went meanwhile is no answer.
  auto cancelled = ask("web");
  request = wait_for(computer, "web");
  ASSERT_TRUE(request);
  answered = answer_service_password(computer, *request, nullptr);
  EXPECT_EQ(answered.outcome, password_answer_outcome::answered) << answered.text;
  EXPECT_EQ(cancelled.get().first, ask_result::cancel);
  answered = answer_service_password(computer, *request, &answer);
  EXPECT_EQ(answered.outcome, password_answer_outcome::failed);
  EXPECT_NE(answered.text.find("no password requests are pending"), std::string::npos)
      << answered.text;

  for (const std::string& call : remote.sshd().calls())
    EXPECT_EQ(call.find(password), std::string::npos) << call;
}

// What 'zubsc password SERVICE' lists without input: the request of that service, or none.
struct listing_case {
  std::string name;
  std::string listing;
  bool found;
  std::string session;
};

class listed_request : public ::testing::TestWithParam<listing_case> {};

TEST_P(listed_request, is_the_services_own) {
  const listing_case& c = GetParam();
  const std::optional<password_request> request = listed_password_request(c.listing, "zub_web");
  ASSERT_EQ(request.has_value(), c.found);
  if (!request) return;
  EXPECT_EQ(request->id, "zub_web");
  EXPECT_EQ(request->service, "zub_web");
  EXPECT_EQ(request->session, c.session);
  EXPECT_EQ(request->caption, "ZUB Service Password");
  EXPECT_EQ(request->session_label, "Session name:");
}

const std::string pending =
    "ZUB Service Password\n  Service: zub_web\n  Session name: web\n  not answered (no input)\n";

INSTANTIATE_TEST_SUITE_P(
    cases, listed_request,
    ::testing::Values(
        listing_case{"one_pending", pending, true, "web"},
        listing_case{"after_another_services",
                     "ZUB Service Password\n  Service: zub_mail\n  Session name: mail\n"
                     "  not answered (no input)\n" + pending,
                     true, "web"},
        listing_case{"only_another_services",
                     "ZUB Service Password\n  Service: zub_mail\n  Session name: mail\n", false,
                     ""},
        listing_case{"a_longer_name_is_another_service",
                     "ZUB Service Password\n  Service: zub_web2\n  Session name: web2\n", false,
                     ""},
        listing_case{"nothing", "", false, ""},
        listing_case{"cut_before_the_session", "ZUB Service Password\n  Service: zub_web\n",
                     false, ""},
        listing_case{"no_session_name", "ZUB Service Password\n  Service: zub_web\n  web\n",
                     false, ""}),
    test::param_name{});

// What an answer through 'zubsc password SERVICE' came to, from its exit status and words.
struct answer_case {
  std::string name;
  int exit_status;
  std::string out, err;
  password_answer_outcome outcome;
  std::string text;
};

class remote_answer : public ::testing::TestWithParam<answer_case> {};

TEST_P(remote_answer, is_told_apart) {
  const answer_case& c = GetParam();
  const password_answer answer = remote_password_answer(c.exit_status, c.out, c.err);
  EXPECT_EQ(answer.outcome, c.outcome);
  EXPECT_EQ(answer.text, c.text);
}

const std::string asked = "ZUB Service Password\n  Service: zub_web\n  Session name: web\n";

INSTANTIATE_TEST_SUITE_P(
    cases, remote_answer,
    ::testing::Values(
        answer_case{"runs", 0, "", asked + "  answered: the service accepted it and runs\n",
                    password_answer_outcome::answered, ""},
        answer_case{"still_starting", 0, "", asked + "  answered: the service is still starting\n",
                    password_answer_outcome::answered, ""},
        answer_case{"cancelled", 0, "", asked + "  cancelled\n", password_answer_outcome::answered,
                    ""},
        answer_case{"asks_again", 1, "",
                    asked + "zubsc: zub_web did not accept the password: it asks again\n",
                    password_answer_outcome::rejected, "the service did not accept the password"},
        answer_case{"stopped", 1, "",
                    asked + "zubsc: zub_web stopped instead of running (exit code 1: x); "
                            "'zubsc log web' says why\n",
                    password_answer_outcome::failed,
                    "zub_web stopped instead of running (exit code 1: x); 'zubsc log web' says "
                    "why"},
        answer_case{"too_long", 1, "",
                    asked + "zubsc: the password is longer than 64 characters; not answered\n",
                    password_answer_outcome::failed,
                    "the password is longer than 64 characters; not answered"},
        answer_case{"gone_before_the_answer", 0, "no password requests are pending for zub_web\n",
                    "", password_answer_outcome::failed,
                    "no password requests are pending for zub_web"},
        answer_case{"zubsc_cannot_run", 127, "", "", password_answer_outcome::failed,
                    "zubsc ended with exit status 127"},
        // A line that is zubsc's name alone says nothing: the reason is the line before.
        answer_case{"gone_then_a_bare_name", 0,
                    "no password requests are pending\nzubsc: \n", "",
                    password_answer_outcome::failed, "no password requests are pending"},
        answer_case{"failed_with_a_bare_name_last", 1, "",
                    asked + "zubsc: cannot answer zub_web: access denied\nzubsc:\t\n",
                    password_answer_outcome::failed, "cannot answer zub_web: access denied"},
        answer_case{"failed_with_only_a_bare_name", 1, "", "zubsc: ",
                    password_answer_outcome::failed, "zubsc ended with exit status 1"}),
    test::param_name{});

}  // namespace
}  // namespace zub
