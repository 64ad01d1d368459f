/*
 * Collects what a service needs to start: its configuration path from the registry, and its
 * password from private data or, failing that, from the registry. Both registry values go through
 * one reader that logs its failures to the sink.
 */
#include "service/service_params.h"

#include "platform/lsa.h"

namespace zub {

bool read_registry_string(BIO* sink, HKEY key, const char* value_name, secret_buffer& text)
{
    DWORD type = REG_NONE;
    DWORD size = 0;
    // Without a buffer the call only reports the size, which sets the allocation for the second
    // call.
    if (RegQueryValueEx(key, value_name, &type, nullptr, &size) != ERROR_SUCCESS) {
        BIO_printf(sink, "Unable to get length of the value %s", value_name);
        return false;
    }
    text.resize(size);
    // This call updates size again, and the trimming below goes by that: "abc" held in four bytes
    // ends up as three. A value of another type is refused even if it was read.
    if (RegQueryValueEx(key, value_name, &type, text.data(), &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
        BIO_printf(sink, "Unable to get value %s", value_name);
        text.clear();
        return false;
    }
    // The registry hands a REG_SZ back with its terminating zero.
    text.truncate(size > 0 && text.data()[size - 1] == 0 ? size - 1 : size);
    return true;
}

namespace {

// A silent probe: a missing password is no error and must not be logged as one.
bool value_exists(HKEY key, const char* value_name)
{
    DWORD type = REG_NONE;
    DWORD size = 0;
    return RegQueryValueEx(key, value_name, &type, nullptr, &size) == ERROR_SUCCESS;
}

// The password stored as private data under the service's name; false when none is stored.
bool retrieve_stored_password(const std::string& service_name, secret_buffer& password)
{
    LSA_HANDLE policy = nullptr;
    if (LsaOpenPolicy(nullptr, POLICY_GET_PRIVATE_INFORMATION, &policy) != ERROR_SUCCESS)
        return false;
    const bool stored =
        LsaRetrievePrivateData(policy, service_name.c_str(), password) == ERROR_SUCCESS;
    LsaClose(policy);
    if (!stored)
        password.clear();
    return stored;
}

} // namespace

int read_service_parameters(BIO* sink, const std::string& service_name, std::string& config_path,
                            secret_buffer& password)
{
    const std::string key_path = service_parameters_key(service_name);
    HKEY raw = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key_path.c_str(), KEY_READ, &raw) != ERROR_SUCCESS) {
        BIO_printf(sink, "Unable to open key: %s", key_path.c_str());
        return 0;
    }
    unique_hkey key(raw);

    secret_buffer path;
    if (!read_registry_string(sink, key.get(), "Configuration", path)) {
        BIO_printf(sink, "unable to retrieve parameters");
        return 0;
    }
    config_path.assign(path.view());

    password.clear();
    // Private data wins over the registry value. With neither present the result is still 1 and
    // the password stays empty; only a value that exists but cannot be read fails.
    if (!retrieve_stored_password(service_name, password) && value_exists(key.get(), "Password") &&
        !read_registry_string(sink, key.get(), "Password", password)) {
        // The path was already filled in, so it is emptied to leave no half result with the
        // caller.
        config_path.clear();
        return 0;
    }
    return 1;
}

} // namespace zub
