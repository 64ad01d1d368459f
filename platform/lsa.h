// Private data of the local security authority: small secrets kept for services, such as a
// service's stored configuration password.
//
// Each secret is a file $ZUB_ROOT/secrets/<escaped key name> (directory 0700, files 0600,
// owned by root on a real system), encrypted with AES-256-GCM under a host key kept in the
// same directory ("#host.key", 32 random bytes, created on first use). The key name is bound
// into the authentication tag, so a secret file copied under another name does not decrypt.
// Buffers that held a secret or the host key are wiped before they are released.
//
// Results are Win32 error numbers: ERROR_FILE_NOT_FOUND when no data is stored under the key
// name, ERROR_ACCESS_DENIED when the caller may not reach the store, ERROR_INVALID_DATA for a
// secret that does not decrypt (damaged, or written under another host key), ERROR_BAD_NETPATH
// for another computer that cannot be reached.
#pragma once

#include <cstddef>

#include "platform/secret_buffer.h"
#include "platform/winerror.h"

namespace zub {

struct lsa_policy;
using LSA_HANDLE = lsa_policy*;

constexpr DWORD POLICY_GET_PRIVATE_INFORMATION = 0x00000004;
constexpr DWORD POLICY_CREATE_SECRET = 0x00000020;
constexpr DWORD POLICY_ALL_ACCESS = 0x000F0FFF;

// Opens the store of a computer: null or a name for which is_local_computer holds is this
// computer. Another computer's store is reached with ssh (platform/remote.h) by each store or
// removal, the data on ssh's standard input; its secrets are never read from here
// (ERROR_NOT_SUPPORTED). ERROR_INVALID_NAME for a name that cannot be handed to ssh.
DWORD LsaOpenPolicy(const char* system_name, DWORD access, LSA_HANDLE* policy);

DWORD LsaClose(LSA_HANDLE policy);

// Stores `size` bytes under `key_name`, replacing what was there. With `data` null the stored
// data is removed; ERROR_FILE_NOT_FOUND when there was none. Needs POLICY_CREATE_SECRET.
DWORD LsaStorePrivateData(LSA_HANDLE policy, const char* key_name, const void* data,
                          std::size_t size);

// The bytes stored under `key_name`. Needs POLICY_GET_PRIVATE_INFORMATION.
DWORD LsaRetrievePrivateData(LSA_HANDLE policy, const char* key_name, secret_buffer& data);

}  // namespace zub
