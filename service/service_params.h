#pragma once
// The parameters an installed agent service reads at start: the configuration path from its
// Parameters key and the configuration password from the private data stored under the
// service's name (or, from earlier installations, a "Password" value in the same key).

#include "platform/registry.h"
#include "platform/secret.h"

#include <openssl/bio.h>

#include <string>

namespace zub {

// The service name is this prefix followed by the session name.
inline constexpr char service_name_prefix[] = "ZUB Server - ";
inline constexpr std::size_t service_name_prefix_length = sizeof service_name_prefix - 1;

// "SYSTEM\CurrentControlSet\Services\<service>\Parameters".
std::string service_parameters_key(const std::string& service_name);

// Reads the configuration path and the password (empty when none is stored; the worker then
// asks the user). Failures are written to `sink`; 1 on success, 0 on failure.
int read_service_parameters(BIO* sink, const std::string& service_name, std::string& config_path,
                            secret_bytes& password);

// A REG_SZ value without its terminating zero; false after writing the failure to `sink`.
bool read_registry_string(BIO* sink, HKEY key, const char* value_name, secret_bytes& text);

} // namespace zub
