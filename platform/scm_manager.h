// The service control manager of one computer. OpenSCManager chooses this computer's or
// another computer's once, from the computer's name; the manager handle and every service
// handle opened through it keep that choice, so no later call asks again where it runs.
//
// Every operation answers a Win32 number; the client calls (platform/scm.h) turn it into their
// BOOL and last error.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/scm.h"

namespace zub {

class service_manager {
 public:
  virtual ~service_manager() = default;

  // The service's key exists and names a program (another computer: the service exists there).
  virtual DWORD open_service(const std::string& name) = 0;
  virtual DWORD create_service(const std::string& name, const std::string& display_name,
                               DWORD service_type, DWORD start_type, DWORD error_control,
                               const std::string& image_path) = 0;
  virtual DWORD query_config(const std::string& name, service_config& config) = 0;
  virtual DWORD query_status(const std::string& name, SERVICE_STATUS& status) = 0;
  virtual DWORD start(const std::string& name, const std::vector<std::string>& args) = 0;
  // `status` (may be null) gets the state the service reports, also with a refusal.
  virtual DWORD control(const std::string& name, DWORD control, SERVICE_STATUS* status) = 0;
  virtual DWORD remove(const std::string& name) = 0;
  virtual DWORD runs(const std::string& name, std::vector<service_run>& runs) = 0;
  virtual DWORD end_process(const std::string& name, std::chrono::milliseconds grace) = 0;
  virtual DWORD list(std::vector<std::string>& names) = 0;
};

// This computer's manager.
std::shared_ptr<service_manager> local_service_manager();

// Another computer's manager, once the computer answers (ERROR_BAD_NETPATH when it cannot be
// reached, ERROR_INVALID_NAME for a name that cannot be handed to ssh).
DWORD open_remote_service_manager(const std::string& computer,
                                  std::shared_ptr<service_manager>& manager);

}  // namespace zub
