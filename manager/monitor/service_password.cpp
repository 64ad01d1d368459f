#include "manager/monitor/service_password.h"

#include <chrono>
#include <thread>
#include <vector>

#include "platform/remote.h"
#include "platform/scm.h"
#include "platform/winerror.h"
#include "svcctl/svcctl.h"

namespace zub {

namespace {

// How long another computer's zubsc watches what the service makes of a password it was
// given: long enough to see it asking again, short enough that the start still waits.
constexpr int kOutcomeSeconds = 10;
// The whole answer's bound: the ssh call and that watch.
constexpr std::chrono::milliseconds kRemoteAnswerLimit =
    kRemoteCallLimit + std::chrono::seconds(kOutcomeSeconds);

// How often this computer's service is looked at while its answer's outcome is awaited.
constexpr std::chrono::milliseconds kOutcomePoll{100};

// What 'zubsc password' says on its standard output when nothing waits.
constexpr std::string_view kNonePending = "no password requests are pending";
// What it says on its standard error when the service asks again.
constexpr std::string_view kNotAccepted = "did not accept the password";

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool says_nothing(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// The last line that says something, without zubsc's name before it: zubsc's verdict comes
// after the request it answered. A line that is zubsc's name alone says nothing.
std::string last_line(std::string_view text) {
  constexpr std::string_view prefix = "zubsc:";
  const std::vector<std::string_view> lines = lines_of(text);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    std::string_view said = *line;
    if (said.rfind(prefix, 0) == 0) said.remove_prefix(prefix.size());
    if (says_nothing(said)) continue;
    return std::string(said.substr(said.find_first_not_of(" \t")));
  }
  return {};
}

// Whether the service has posted another request than `answered`: it did not take that one.
bool asks_again(const password_request& answered) {
  std::vector<password_request> requests;
  if (list_password_requests(requests) != ERROR_SUCCESS) return false;
  for (const password_request& request : requests)
    if (request.service == answered.service && request.id != answered.id) return true;
  return false;
}

// What this computer's service made of a password it was given: it asks again (rejected),
// or it runs, stops or is still starting when the watch ends (answered: its state tells the
// rest).
password_answer local_outcome(const password_request& answered) {
  unique_sc_handle scm(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  unique_sc_handle service(
      scm ? OpenService(scm.get(), answered.service.c_str(), SERVICE_QUERY_STATUS) : nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kOutcomeSeconds);
  for (; service;) {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.get(), &status) ||
        status.current_state != SERVICE_START_PENDING ||
        std::chrono::steady_clock::now() >= deadline)
      break;
    if (asks_again(answered))
      return {password_answer_outcome::rejected, "the service did not accept the password"};
    std::this_thread::sleep_for(kOutcomePoll);
  }
  return {password_answer_outcome::answered, {}};
}

std::optional<password_request> local_request(const std::string& session,
                                              const std::set<std::string>& asked) {
  std::vector<password_request> requests;
  if (list_password_requests(requests) != ERROR_SUCCESS) return std::nullopt;
  const std::string service = service_name_for_session(session);
  for (password_request& request : requests) {
    if (request.service == service && asked.count(request.id) == 0) return std::move(request);
  }
  return std::nullopt;
}

// Without input the other computer's zubsc lists the requests and answers none.
std::optional<password_request> remote_request(const std::string& computer,
                                               const std::string& session,
                                               const std::set<std::string>& asked) {
  const std::string service = service_name_for_session(session);
  if (asked.count(service) != 0) return std::nullopt;
  const remote_run_result run = remote_run(computer, {"password", service});
  if (run.error != ERROR_SUCCESS || run.exit_status != 0) return std::nullopt;
  return listed_password_request(run.err, service);
}

password_answer remote_answer(const std::string& computer, const password_request& request,
                              const secret_buffer* password) {
  // One line is one answer; an empty line is Cancel.
  secret_buffer line(password != nullptr ? password->view() : std::string_view{});
  line.push_back('\n');
  const remote_run_result run =
      remote_run(computer, {"-t", std::to_string(kOutcomeSeconds), "password", request.service},
                 line.view(), kRemoteAnswerLimit);
  if (run.error != ERROR_SUCCESS) {
    return {password_answer_outcome::failed, remote_error_text(run.error)};
  }
  return remote_password_answer(run.exit_status, run.out, run.err);
}

}  // namespace

std::optional<password_request> pending_password_request(const std::string& computer,
                                                         const std::string& session,
                                                         const std::set<std::string>& asked) {
  if (is_remote_computer(computer)) return remote_request(computer, session, asked);
  return local_request(session, asked);
}

password_answer answer_service_password(const std::string& computer,
                                        const password_request& request,
                                        const secret_buffer* password) {
  if (is_remote_computer(computer)) return remote_answer(computer, request, password);
  const DWORD result = answer_password_request(request, password);
  if (result != ERROR_SUCCESS) return {password_answer_outcome::failed, win32_error_text(result)};
  // A Cancel ends the start; a password is watched until the service shows what it made of it.
  if (password == nullptr || password->empty()) return {password_answer_outcome::answered, {}};
  return local_outcome(request);
}

std::optional<password_request> listed_password_request(std::string_view listing,
                                                        const std::string& service) {
  // Each request is its caption, then "  Service: NAME", then "  <session label> SESSION".
  const std::vector<std::string_view> lines = lines_of(listing);
  const std::string service_line = "  Service: " + service;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    if (lines[i] != service_line) continue;
    const std::string_view session_line = lines[i + 1];
    // Session names hold no blanks: the session is the last word.
    const std::size_t blank = session_line.find_last_of(' ');
    if (session_line.rfind("  ", 0) != 0 || blank == std::string_view::npos || blank < 2 ||
        blank + 1 == session_line.size()) {
      return std::nullopt;
    }
    password_request request;
    request.id = service;
    request.service = service;
    request.caption = std::string(lines[i - 1]);
    request.session_label = std::string(session_line.substr(2, blank - 2));
    request.session = std::string(session_line.substr(blank + 1));
    return request;
  }
  return std::nullopt;
}

password_answer remote_password_answer(int exit_status, std::string_view out,
                                       std::string_view err) {
  if (exit_status == 0) {
    // The request went before the answer came (another answer, a stop): nothing took it.
    if (out.find(kNonePending) != std::string_view::npos) {
      return {password_answer_outcome::failed, last_line(out)};
    }
    return {password_answer_outcome::answered, {}};
  }
  if (exit_status == 1 && err.find(kNotAccepted) != std::string_view::npos) {
    return {password_answer_outcome::rejected, "the service did not accept the password"};
  }
  const std::string why = last_line(err);
  return {password_answer_outcome::failed,
          why.empty() ? "zubsc ended with exit status " + std::to_string(exit_status) : why};
}

}  // namespace zub
