#pragma once
// The parameters an installed agent service reads at start: the configuration path from its
// Parameters key and the configuration password from the private data stored under the
// service's name (or, from earlier installations, a "Password" value in the same key).

#include "platform/registry.h"
#include "platform/secret_buffer.h"
#include "svcctl/svcctl.h"

#include <openssl/bio.h>

#include <string>

namespace zub {

// The service names, the Parameters key and its values are those the service control back
// end writes when it installs a session (svcctl/svcctl.h).

// Reads the configuration path and the password (empty when none is stored; the worker then
// asks the user). Failures are written to `sink`; 1 on success, 0 on failure.
int read_service_parameters(BIO* sink, const std::string& service_name, std::string& config_path,
                            secret_buffer& password);

// A REG_SZ value without its terminating zero; false after writing the failure to `sink`.
bool read_registry_string(BIO* sink, HKEY key, const char* value_name, secret_buffer& text);

} // namespace zub
