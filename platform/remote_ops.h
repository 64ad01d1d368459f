// The platform operations on another computer, each one zubsc verb there (see remote.h), and
// the forms in which both sides write what the operations carry. Another computer's service
// manager, registry and private-data store (scm_manager.h, registry_computer.h, lsa_store.h)
// are made of these, as is the status-pipe read of another computer (namedpipe); zubsc's verbs
// of the same names answer them on that computer through the same layers.
//
// Every operation answers a Win32 number: the remote operation's own result, or the remote
// layer's failure to get one (ERROR_BAD_NETPATH, ERROR_INVALID_NAME, ...).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/namedpipe.h"
#include "platform/registry.h"
#include "platform/scm.h"
#include "platform/secret_buffer.h"

namespace zub {

// The verbs, as zubsc's table names them.
namespace remote_verb {
inline constexpr char sc_open[] = "sc-open";
inline constexpr char sc_list[] = "sc-list";
inline constexpr char sc_create[] = "sc-create";
inline constexpr char sc_query[] = "sc-query";
inline constexpr char sc_config[] = "sc-config";
inline constexpr char sc_start[] = "sc-start";
inline constexpr char sc_control[] = "sc-control";
inline constexpr char sc_delete[] = "sc-delete";
inline constexpr char sc_end[] = "sc-end";
inline constexpr char reg_create[] = "reg-create";
inline constexpr char reg_open[] = "reg-open";
inline constexpr char reg_get[] = "reg-get";
inline constexpr char reg_set[] = "reg-set";
inline constexpr char reg_delete_value[] = "reg-delete-value";
inline constexpr char reg_secure[] = "reg-secure";
inline constexpr char secret_store[] = "secret-store";
inline constexpr char secret_delete[] = "secret-delete";
inline constexpr char pipe_read[] = "pipe-read";
}  // namespace remote_verb

// ---- what the operations carry, written and read alike on both sides ----

std::vector<std::string> status_fields(const SERVICE_STATUS& status);
bool parse_status_fields(const std::vector<std::string>& fields, std::size_t first,
                         SERVICE_STATUS& status);

// display name, program, type, start type, error control
std::vector<std::string> config_fields(const service_config& config);
bool parse_config_fields(const std::vector<std::string>& fields, service_config& config);

// A number as an argument or field (read back with parse_decimal_field, platform/fileutil.h).
std::string dword_text(DWORD value);

// A registry value's type as a word ("REG_SZ", "REG_DWORD", "REG_BINARY"), and back.
const char* reg_type_word(DWORD type);
bool parse_reg_type(std::string_view word, DWORD& type);

// Who may open a key, as a word ("administrators", "everyone"), and back.
const char* key_security_word(const key_security& security);
bool parse_key_security(std::string_view word, key_security& security);

// The limits of a status-pipe read that another computer makes for us: it must end well
// within the call's own limit (kRemotePipeReadLimit).
pipe_read_limits remote_pipe_read_limits();

// The most pipes one call reads: so many whole reads, each escaped to at most three times its
// size, fit in the most a reply may hold.
inline constexpr std::size_t kMaxPipesPerCall = 5;

// The answers of a read of several pipes as a reply's fields: each pipe's result, then its
// text.
std::vector<std::string> pipe_answer_fields(const std::vector<pipe_answer>& answers);
// Back from pipe_answer_fields, for `count` pipes. The fields come from another computer:
// false, with `answers` untouched, unless they are exactly `count` results in decimal, each
// with a text no longer than a pipe's whole read.
bool parse_pipe_answer_fields(const std::vector<std::string>& fields, std::size_t count,
                              std::vector<pipe_answer>& answers);

// ---- the calling side ----

DWORD remote_sc_open(const std::string& computer);
DWORD remote_sc_list(const std::string& computer, std::vector<std::string>& names);
DWORD remote_sc_create(const std::string& computer, const std::string& name,
                       const std::string& display_name, DWORD service_type, DWORD start_type,
                       DWORD error_control, const std::string& image_path);
// The service's status; also how a service of another computer is opened (it must exist).
DWORD remote_sc_query(const std::string& computer, const std::string& name,
                      SERVICE_STATUS& status);
DWORD remote_sc_config(const std::string& computer, const std::string& name,
                       service_config& config);
DWORD remote_sc_start(const std::string& computer, const std::string& name,
                      const std::vector<std::string>& args);
DWORD remote_sc_control(const std::string& computer, const std::string& name, DWORD control,
                        SERVICE_STATUS& status);
DWORD remote_sc_delete(const std::string& computer, const std::string& name);
DWORD remote_sc_end(const std::string& computer, const std::string& name,
                    std::chrono::milliseconds grace);

// Keys of HKEY_LOCAL_MACHINE of the computer, named by their backslash-separated path.
DWORD remote_reg_create(const std::string& computer, const std::string& path, DWORD& disposition);
DWORD remote_reg_open(const std::string& computer, const std::string& path);
DWORD remote_reg_get(const std::string& computer, const std::string& path,
                     const std::string& name, DWORD& type, std::string& data);
// `data` as the value's bytes: a REG_SZ without its terminating zero, a REG_DWORD's four bytes.
DWORD remote_reg_set(const std::string& computer, const std::string& path,
                     const std::string& name, DWORD type, std::string_view data);
DWORD remote_reg_delete_value(const std::string& computer, const std::string& path,
                              const std::string& name);
DWORD remote_reg_secure(const std::string& computer, const std::string& path,
                        const key_security& security);

DWORD remote_secret_store(const std::string& computer, const std::string& key_name,
                          const void* data, std::size_t size);
DWORD remote_secret_delete(const std::string& computer, const std::string& key_name);

// The whole answers of the pipes `names` (short names) of the computer, in their order: one
// call there for every kMaxPipesPerCall of them, which reads its pipes at once within
// kRemotePipeReadLimit. A call that gets no answer, or no well-formed one, gives its failure
// to each of its pipes and to those of the calls after it, which are not made.
std::vector<pipe_answer> remote_pipes_read(const std::string& computer,
                                           const std::vector<std::string>& names,
                                           const std::atomic<bool>* stop);

}  // namespace zub
