/*
 * Runs the password request exchange from both ends: an asker blocks in ask_password while the
 * test finds the request left under run/ask and answers it, cancels it or stops the asking. The
 * asker is a thread of this process, a forked child or an installed service, and the answer comes
 * from answer_password_request or from the zubsc program. Tests wait until a request is pending
 * before they act on it. cancel_password_requests switches asking off until
 * allow_password_requests switches it on again, so the fixture pairs the two.
 */
#include "platform/askpass.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "platform/registry.h"
#include "platform/scm.h"
#include "tests/platform/temp_root.h"
#include "tests/platform/test_service.h"

namespace zub {
namespace {

const std::string kZubsc = std::string(ZUB_BIN_DIR) + "/zubsc";

class PasswordRequest : public testing::temp_root_test {
 protected:
  void SetUp() override {
    temp_root_test::SetUp();
    // The TearDown of an earlier test in this process leaves asking switched off, and ask_password
    // would then return cancel without any request to answer.
    allow_password_requests();
  }
  void TearDown() override {
    cancel_password_requests();  // no asking thread outlives the test
    temp_root_test::TearDown();
  }

  struct asked {
    ask_result result;
    std::string password;
  };

  // Asks on a separate thread, because ask_password blocks until an answer or a stop. The lambda
  // copies both strings, since the caller's temporaries are gone before the thread is done with
  // them. The future waits for its thread when destroyed, so a request has to be ended before the
  // future leaves scope.
  std::future<asked> ask_async(const std::string& service, const std::string& session) {
    return std::async(std::launch::async, [=] {
      secret_buffer pw;
      ask_result r = ask_password(service, session, pw);
      return asked{r, std::string(pw.view())};
    });
  }

  // Waits for exactly one pending request and returns it.
  password_request pending() {
    std::vector<password_request> list;
    EXPECT_TRUE(testing::wait_until([&] {
      list_password_requests(list);
      return !list.empty();
    }));
    EXPECT_EQ(list.size(), 1u);
    // When the wait timed out, a blank request is returned, since front() on an empty list is
    // undefined; the failed expectations above already mark the test.
    return list.empty() ? password_request{} : list.front();
  }
};

TEST_F(PasswordRequest, AnsweredCancelledAndEmpty) {
  struct {
    const char* answer;  // null: Cancel
    ask_result result;
    const char* password;
  } cases[] = {
      {"s3cret", ask_result::ok, "s3cret"},
      {nullptr, ask_result::cancel, ""},
      {"", ask_result::cancel, ""},  // an empty answer is Cancel
      {"0123456789012345678901234567890123456789012345678901234567890123", ask_result::ok,
       "0123456789012345678901234567890123456789012345678901234567890123"},  // 64: whole
  };
  for (const auto& c : cases) {
    auto f = ask_async("ZUB Server - s1", "s1");
    password_request req = pending();
    EXPECT_EQ(req.service, "ZUB Server - s1");
    EXPECT_EQ(req.session, "s1");
    EXPECT_EQ(req.caption, "ZUB Service Password");
    EXPECT_EQ(req.session_label, "Session name:");
    EXPECT_EQ(req.password_label, "Enter password:");
    // The asking thread belongs to this process, so the request carries the test's own pid.
    EXPECT_EQ(req.pid, ::getpid());
    struct stat st {};
    ASSERT_EQ(::stat(path("run/ask/" + req.id + ".req").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path("run/ask").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    secret_buffer answer(c.answer == nullptr ? "" : c.answer);
    // A null pointer is Cancel, while the third case passes a real but empty buffer; both must
    // reach the asker as cancel.
    EXPECT_EQ(answer_password_request(req, c.answer == nullptr ? nullptr : &answer),
              ERROR_SUCCESS);
    // Waiting for the asker to return comes before the listing below, so that the check for an
    // empty list does not race with it.
    asked a = f.get();
    EXPECT_EQ(a.result, c.result);
    EXPECT_EQ(a.password, c.password);
    // The request is gone once answered.
    std::vector<password_request> list;
    list_password_requests(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(answer_password_request(req, nullptr), ERROR_FILE_NOT_FOUND);
  }
}

TEST_F(PasswordRequest, OverlongAnswerIsRefusedAndTheRequestStays) {
  auto f = ask_async("svc", "sess");
  password_request req = pending();
  // One character more than the 64 that the test above sees delivered whole.
  secret_buffer too_long(std::string(65, 'x'));
  EXPECT_EQ(answer_password_request(req, &too_long), ERROR_INVALID_PARAMETER);
  // A forged request that claims to take more is still cut off by the service.
  password_request forged = req;
  // Only the caller's copy now claims 4096, so a check against that field alone would let the 65
  // characters through.
  forged.max_chars = 4096;
  EXPECT_NE(answer_password_request(forged, &too_long), ERROR_SUCCESS);
  secret_buffer fine("fine");
  EXPECT_EQ(answer_password_request(req, &fine), ERROR_SUCCESS);
  // The request survived both refusals, and nothing of the refused text reached the asker.
  EXPECT_EQ(f.get().password, "fine");
}

TEST_F(PasswordRequest, StopEndsTheWaitAsCancel) {
  auto f = ask_async("svc", "sess");
  // Without this wait the stop could come before the request exists, and the test would not show
  // that a wait already under way is ended.
  pending();
  cancel_password_requests();
  EXPECT_EQ(f.get().result, ask_result::cancel);
  // After a stop, the service asks no more.
  secret_buffer pw;
  // This call runs on the test's own thread with nobody to answer it, so the test gets past it
  // only if asking is really off.
  EXPECT_EQ(ask_password("svc", "sess", pw), ask_result::cancel);
  allow_password_requests();
  auto again = ask_async("svc", "sess");
  password_request req = pending();
  secret_buffer answer("x");
  EXPECT_EQ(answer_password_request(req, &answer), ERROR_SUCCESS);
  EXPECT_EQ(again.get().result, ask_result::ok);
}

TEST_F(PasswordRequest, RequestsOfGoneProcessesAreCleanedUp) {
  pid_t pid = ::fork();
  if (pid == 0) {
    secret_buffer pw;
    ask_password("orphan", "o", pw);
    ::_exit(0);
  }
  // Ends the child even when the ASSERT below leaves the test early; otherwise it would stay
  // blocked in ask_password.
  struct reaper {
    pid_t pid;
    ~reaper() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } child{pid};
  std::vector<password_request> list;
  ASSERT_TRUE(testing::wait_until([&] {
    list_password_requests(list);
    return list.size() == 1;
  }));
  EXPECT_EQ(list[0].pid, pid);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // The child was killed, so it could not remove its own request, and waitpid has reaped it, so
  // its pid no longer names a waiting zombie. The empty directory checked below shows that listing
  // deletes the stale file and does not merely skip it.
  EXPECT_EQ(list_password_requests(list), ERROR_SUCCESS);
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(std::filesystem::is_empty(path("run/ask")));
}

TEST_F(PasswordRequest, ZubscAnswersFromItsInput) {
  auto f = ask_async("ZUB Server - s1", "s1");
  pending();
  // No service is named here, so zubsc takes the one pending request. The line end of the input is
  // not part of the password, and the typed text must not show up on standard error.
  auto r = testing::run_program({kZubsc, "password"}, "typed at the prompt\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("ZUB Service Password"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Session name: s1"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("typed at the prompt"), std::string::npos) << r.err;
  asked a = f.get();
  EXPECT_EQ(a.result, ask_result::ok);
  EXPECT_EQ(a.password, "typed at the prompt");

  // The end of input answers nothing: who only looks at the requests leaves them pending.
  // An empty line is Cancel; with nothing pending zubsc says so.
  auto g = ask_async("ZUB Server - s2", "s2");
  pending();
  // Empty input and a lone line end differ: the first leaves the request pending with exit code 0,
  // the second, further below, cancels it.
  r = testing::run_program({kZubsc, "password", "ZUB Server - s2"}, "");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Session name: s2"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("not answered (no input)"), std::string::npos) << r.err;
  EXPECT_EQ(pending().service, "ZUB Server - s2") << "the request is still pending";
  r = testing::run_program({kZubsc, "password", "ZUB Server - s2"}, "\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("cancelled"), std::string::npos) << r.err;
  EXPECT_EQ(g.get().result, ask_result::cancel);
  r = testing::run_program({kZubsc, "password"}, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("no password requests are pending"), std::string::npos) << r.out;
}

// A service that asks for its password on the desktop, as the agent does.
class AskingService : public PasswordRequest {
 protected:
  void SetUp() override {
    PasswordRequest::SetUp();
    scm_ = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    // release() hands the service handle to the fixture, which closes it itself in TearDown after
    // using it to stop the service.
    service_ = testing::install_test_service(scm_, "asker", "ask", path("out")).release();
    ASSERT_NE(service_, nullptr);
    ASSERT_TRUE(StartService(service_, 0, nullptr));
  }
  void TearDown() override {
    SERVICE_STATUS st;
    // The result is ignored because a test may have stopped the service already; what counts is
    // the stopped state awaited next. Only then are the handles closed and the temporary root torn
    // down, as the service writes its notes there.
    ControlService(service_, SERVICE_CONTROL_STOP, &st);
    EXPECT_TRUE(testing::wait_until([&] {
      return QueryServiceStatus(service_, &st) && st.current_state == SERVICE_STOPPED;
    }));
    CloseServiceHandle(service_);
    CloseServiceHandle(scm_);
    PasswordRequest::TearDown();
  }
  // Polls because another process writes the file. The added line end keeps a half-written line,
  // or one that goes on differently, from matching.
  bool noted(const std::string& line) {
    return testing::wait_until([&] {
      return testing::read_file(path("out")).find(line + "\n") != std::string::npos;
    });
  }
  SC_HANDLE scm_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

TEST_F(AskingService, ZubscAnswersTheServicesRequest) {
  password_request req = pending();
  EXPECT_EQ(req.service, "asker");
  EXPECT_EQ(req.session, "sess");
  // The request comes from the service's own process, unlike those of ask_async.
  EXPECT_NE(req.pid, ::getpid());
  auto r = testing::run_program({kZubsc, "password", "asker"}, "pw from zubsc\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(noted("password ok pw from zubsc"));
}

TEST_F(AskingService, StopWhileTheDialogIsShownEndsItAsCancel) {
  pending();
  auto r = testing::run_program({kZubsc, "stop", "asker"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(noted("password cancel"));
  EXPECT_TRUE(noted("stopped"));
  std::vector<password_request> list;
  // No polling is needed here, since the service has already noted that it stopped.
  list_password_requests(list);
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace zub
