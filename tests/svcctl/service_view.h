// What a service-side reader finds for an installed service, read through the platform layers
// as the agent does: the service's key, its parameters, the stored password and the event-log
// source.
#pragma once

#include <string>

#include "platform/lsa.h"
#include "platform/registry.h"
#include "svcctl/svcctl.h"

namespace zub::testing {

// What a service-side reader finds for a service, read through the layers as the agent does.
struct service_side_view {
  bool service_key = false;
  std::string image_path, display_name;
  DWORD start = 0, type = 0;
  LONG parameters_open = -1;
  std::string configuration;
  LONG legacy_password = -1;
  DWORD private_data = 0;
  std::string password;
  std::string event_message_file;
  DWORD types_supported = 0;
};

inline service_side_view read_as_service(const std::string& service) {
  service_side_view v;
  HKEY k = nullptr;
  std::string key = "SYSTEM\\CurrentControlSet\\Services\\" + service;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), KEY_READ, &k) == ERROR_SUCCESS) {
    v.service_key = true;
    reg_get_string(k, "ImagePath", v.image_path);
    reg_get_string(k, "DisplayName", v.display_name);
    reg_get_dword(k, "Start", v.start);
    reg_get_dword(k, "Type", v.type);
    RegCloseKey(k);
  }
  v.parameters_open = RegOpenKeyEx(HKEY_LOCAL_MACHINE, service_parameters_key(service).c_str(),
                                   KEY_READ, &k);
  if (v.parameters_open == ERROR_SUCCESS) {
    reg_get_string(k, "Configuration", v.configuration);
    std::string legacy;
    v.legacy_password = reg_get_string(k, "Password", legacy);
    RegCloseKey(k);
  }
  LSA_HANDLE policy = nullptr;
  if (LsaOpenPolicy(nullptr, POLICY_GET_PRIVATE_INFORMATION, &policy) == ERROR_SUCCESS) {
    secret_buffer s;
    v.private_data = LsaRetrievePrivateData(policy, service.c_str(), s);
    v.password.assign(s.view());
    LsaClose(policy);
  }
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kEventSourceKey, KEY_READ, &k) == ERROR_SUCCESS) {
    reg_get_string(k, "EventMessageFile", v.event_message_file);
    reg_get_dword(k, "TypesSupported", v.types_supported);
    RegCloseKey(k);
  }
  return v;
}

}  // namespace zub::testing
