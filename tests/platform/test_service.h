// Installing the test service program (tests/platform/testsvc) for the service-layer tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/registry.h"
#include "platform/scm.h"

namespace zub::testing {

inline const std::string kTestServiceProgram = std::string(ZUB_TEST_DIR) + "/zubtestsvc";

// Sets REG_SZ values in the service's Parameters key (created when missing).
inline void set_service_parameter(const std::string& service, const char* name,
                                  const std::string& value) {
  HKEY k = nullptr;
  std::string params = "SYSTEM\\CurrentControlSet\\Services\\" + service + "\\Parameters";
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, params.c_str(), KEY_ALL_ACCESS, &k),
            ERROR_SUCCESS);
  EXPECT_EQ(reg_set_string(k, name, value), ERROR_SUCCESS);
  RegCloseKey(k);
}

// Creates the service `name` running `program` (on demand) in the given test mode, noting its
// events in `output`.
inline unique_sc_handle install_test_service(SC_HANDLE scm, const std::string& name,
                                             const std::string& mode, const std::string& output,
                                             const std::string& program = kTestServiceProgram) {
  unique_sc_handle s(CreateService(scm, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                   SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                   SERVICE_ERROR_NORMAL, program.c_str()));
  EXPECT_TRUE(s) << GetLastError();
  set_service_parameter(name, "Mode", mode);
  set_service_parameter(name, "Output", output);
  return s;
}

}  // namespace zub::testing
