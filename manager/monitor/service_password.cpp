#include "manager/monitor/service_password.h"

#include <vector>

#include "platform/remote.h"
#include "svcctl/svcctl.h"

namespace zub {

std::optional<password_request> pending_password_request(const std::string& computer,
                                                         const std::string& session,
                                                         const std::set<std::string>& asked) {
  if (is_remote_computer(computer)) return std::nullopt;
  std::vector<password_request> requests;
  if (list_password_requests(requests) != ERROR_SUCCESS) return std::nullopt;
  const std::string service = service_name_for_session(session);
  for (password_request& request : requests) {
    if (request.service == service && asked.count(request.id) == 0) return std::move(request);
  }
  return std::nullopt;
}

}  // namespace zub
