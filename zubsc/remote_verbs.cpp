// The verbs another computer's remote layer runs here over ssh: each does one operation of
// this computer's platform layers and writes its reply (the Win32 result, then the fields the
// operation gives back) on standard output. What they take and give is written and read with
// the forms of platform/remote_ops.h, so both sides agree.
#include <cstdio>
#include <functional>
#include <system_error>
#include <thread>

#include "platform/fileutil.h"
#include "platform/lsa.h"
#include "platform/namedpipe.h"
#include "platform/registry.h"
#include "platform/remote.h"
#include "platform/remote_ops.h"
#include "platform/scm.h"
#include "zubsc/install_check.h"
#include "zubsc/secret_input.h"
#include "zubsc/verbs.h"

namespace zub {

namespace {

// The most a value or a secret sent on standard input may hold.
constexpr std::size_t kMaxInput = 1u << 20;

// The exit status is kExitOk even when `code` is an error: the caller learns the result from the
// reply text. Each path should reply once. The text is written by its length, so a zero byte in a
// field does not end it early.
int reply(DWORD code, const std::vector<std::string>& fields = {}) {
  const std::string text = format_remote_reply(code, fields);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return kExitOk;
}

// Call this directly after the call that failed, since another platform call may replace the last
// error.
int reply_last_error() { return reply(GetLastError()); }

// Runs `op` on the named service of this computer; the reply says why when it cannot be opened.
template <typename Op>
int with_service(const std::string& name, Op op) {
  // `op` sends its own reply and its return value is the exit status. Both handles stay open until
  // it returns, then close in reverse order, the service before the manager.
  unique_sc_handle scm(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!scm) return reply_last_error();
  unique_sc_handle service(OpenService(scm.get(), name.c_str(), SERVICE_ALL_ACCESS));
  if (!service) return reply_last_error();
  return op(service.get());
}

// Runs `op` on a key of HKEY_LOCAL_MACHINE that exists.
template <typename Op>
int with_key(const std::string& path, DWORD access, Op op) {
  HKEY raw = nullptr;
  // Registry calls return their error instead of setting the last error, so `r` itself goes into
  // the reply.
  if (LONG r = RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), access, &raw); r != ERROR_SUCCESS) {
    return reply(static_cast<DWORD>(r));
  }
  // Owns the key from here on, so `op` must only use the handle, not close it.
  unique_hkey key(raw);
  return op(raw);
}

// Unlike the `op` of with_service and with_key, this one returns a result code and must not reply;
// the one reply goes out here after the policy is closed, whether `op` succeeded or not.
int with_policy(DWORD access, const std::function<DWORD(LSA_HANDLE)>& op) {
  LSA_HANDLE policy = nullptr;
  if (DWORD r = LsaOpenPolicy(nullptr, access, &policy); r != ERROR_SUCCESS) return reply(r);
  DWORD r = op(policy);
  LsaClose(policy);
  return reply(r);
}

}  // namespace

int verb_sc_open(const verb_call&) {
  unique_sc_handle scm(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  return reply(scm ? ERROR_SUCCESS : GetLastError());
}

int verb_sc_list(const verb_call&) {
  unique_sc_handle scm(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!scm) return reply_last_error();
  std::vector<std::string> names;
  if (!enum_services(scm.get(), names)) return reply_last_error();
  // One field for each service name; a computer without services gives a success with no fields.
  return reply(ERROR_SUCCESS, names);
}

int verb_sc_create(const verb_call& call) {
  const auto& a = call.args;
  DWORD type = 0, start = 0, error_control = 0;
  // Reads a[0] to a[5], so six words are needed. The three numbers are parsed before the manager
  // is opened, so a malformed one creates nothing.
  if (!parse_decimal_field(a[2], type) || !parse_decimal_field(a[3], start) ||
      !parse_decimal_field(a[4], error_control)) {
    return reply(ERROR_INVALID_PARAMETER);
  }
  unique_sc_handle scm(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!scm) return reply_last_error();
  unique_sc_handle service(CreateService(scm.get(), a[0].c_str(), a[1].c_str(),
                                         SERVICE_ALL_ACCESS, type, start, error_control,
                                         a[5].c_str()));
  return reply(service ? ERROR_SUCCESS : GetLastError());
}

int verb_sc_query(const verb_call& call) {
  return with_service(call.args[0], [](SC_HANDLE service) {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service, &status)) return reply_last_error();
    return reply(ERROR_SUCCESS, status_fields(status));
  });
}

int verb_sc_config(const verb_call& call) {
  return with_service(call.args[0], [](SC_HANDLE service) {
    service_config config;
    if (!query_service_config(service, config)) return reply_last_error();
    return reply(ERROR_SUCCESS, config_fields(config));
  });
}

int verb_sc_start(const verb_call& call) {
  return with_service(call.args[0], [&](SC_HANDLE service) {
    std::vector<const char*> argv;
    // The first word is the service, the rest are its start arguments. The pointers borrow the
    // strings of call.args, which outlive the StartService call; with no further words the count
    // is 0.
    for (auto it = call.args.begin() + 1; it != call.args.end(); ++it) argv.push_back(it->c_str());
    BOOL started = StartService(service, static_cast<DWORD>(argv.size()), argv.data());
    return reply(started ? ERROR_SUCCESS : GetLastError());
  });
}

int verb_sc_control(const verb_call& call) {
  DWORD control = 0;
  if (!parse_decimal_field(call.args[1], control)) return reply(ERROR_INVALID_PARAMETER);
  return with_service(call.args[0], [&](SC_HANDLE service) {
    SERVICE_STATUS status{};
    BOOL done = ControlService(service, control, &status);
    // The status fields go back with a failure too, so the reply has the same shape either way;
    // they are zero where ControlService filled in nothing.
    return reply(done ? ERROR_SUCCESS : GetLastError(), status_fields(status));
  });
}

int verb_sc_delete(const verb_call& call) {
  return with_service(call.args[0], [](SC_HANDLE service) {
    return reply(DeleteService(service) ? ERROR_SUCCESS : GetLastError());
  });
}

int verb_sc_end(const verb_call& call) {
  DWORD grace_ms = 0;
  if (!parse_decimal_field(call.args[1], grace_ms)) return reply(ERROR_INVALID_PARAMETER);
  return with_service(call.args[0], [&](SC_HANDLE service) {
    BOOL ended = end_service_process(service, std::chrono::milliseconds(grace_ms));
    return reply(ended ? ERROR_SUCCESS : GetLastError());
  });
}

int verb_reg_create(const verb_call& call) {
  HKEY raw = nullptr;
  DWORD disposition = 0;
  LONG r = RegCreateKeyEx(HKEY_LOCAL_MACHINE, call.args[0].c_str(), KEY_ALL_ACCESS, &raw,
                          &disposition);
  if (r != ERROR_SUCCESS) return reply(static_cast<DWORD>(r));
  // Only the handle is closed; the key stays. The disposition tells the caller whether the key was
  // created or already existed.
  RegCloseKey(raw);
  return reply(ERROR_SUCCESS, {dword_text(disposition)});
}

int verb_reg_open(const verb_call& call) {
  return with_key(call.args[0], KEY_READ, [](HKEY) { return reply(ERROR_SUCCESS); });
}

int verb_reg_get(const verb_call& call) {
  const std::string& name = call.args[1];
  return with_key(call.args[0], KEY_READ, [&](HKEY key) {
    DWORD type = 0, size = 0;
    // With no buffer given, this call only fetches the size; the second call then reads the bytes
    // into a buffer of that size.
    LONG r = RegQueryValueEx(key, name.c_str(), &type, nullptr, &size);
    if (r != ERROR_SUCCESS) return reply(static_cast<DWORD>(r));
    std::string data(size, '\0');
    r = RegQueryValueEx(key, name.c_str(), &type, reinterpret_cast<unsigned char*>(data.data()),
                        &size);
    if (r != ERROR_SUCCESS) return reply(static_cast<DWORD>(r));
    // `size` now holds what the second call returned. A REG_SZ "web" has 4 bytes here and 3 once
    // its zero is dropped.
    data.resize(size);
    // A text's bytes travel without its terminating zero.
    if (type == REG_SZ && !data.empty()) data.pop_back();
    return reply(ERROR_SUCCESS, {reg_type_word(type), data});
  });
}

int verb_reg_set(const verb_call& call) {
  DWORD type = 0;
  // Checked before standard input is read and the key opened, so an unknown type changes nothing.
  if (!parse_reg_type(call.args[2], type)) return reply(ERROR_INVALID_PARAMETER);
  secret_buffer data;
  if (!read_secret_input(data, kMaxInput)) return reply(ERROR_INVALID_DATA);
  const std::string& name = call.args[1];
  return with_key(call.args[0], KEY_SET_VALUE, [&](HKEY key) {
    // c_str() keeps a zero after the bytes: the terminator a REG_SZ is set with.
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.c_str());
    // A REG_SZ counts its terminator: "web" is set with 3 + 1 = 4 bytes, an empty text with 1.
    // Other types are set with exactly the bytes received.
    DWORD size = static_cast<DWORD>(data.size() + (type == REG_SZ ? 1 : 0));
    return reply(static_cast<DWORD>(RegSetValueEx(key, name.c_str(), type, bytes, size)));
  });
}

int verb_reg_delete_value(const verb_call& call) {
  const std::string& name = call.args[1];
  return with_key(call.args[0], KEY_SET_VALUE, [&](HKEY key) {
    return reply(static_cast<DWORD>(RegDeleteValue(key, name.c_str())));
  });
}

int verb_reg_secure(const verb_call& call) {
  key_security security;
  if (!parse_key_security(call.args[1], security)) return reply(ERROR_INVALID_PARAMETER);
  return with_key(call.args[0], KEY_ALL_ACCESS, [&](HKEY key) {
    return reply(
        static_cast<DWORD>(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, security)));
  });
}

int verb_secret_store(const verb_call& call) {
  secret_buffer data;
  // The secret comes on standard input because the words of a command line show in the process
  // list.
  if (!read_secret_input(data, kMaxInput)) return reply(ERROR_INVALID_DATA);
  const std::string& key_name = call.args[0];
  return with_policy(POLICY_CREATE_SECRET, [&](LSA_HANDLE policy) {
    return LsaStorePrivateData(policy, key_name.c_str(), data.data(), data.size());
  });
}

int verb_secret_delete(const verb_call& call) {
  const std::string& key_name = call.args[0];
  return with_policy(POLICY_CREATE_SECRET, [&](LSA_HANDLE policy) {
    // Null data is how LsaStorePrivateData is told to delete the secret.
    return LsaStorePrivateData(policy, key_name.c_str(), nullptr, 0);
  });
}

int verb_pipe_read(const verb_call& call) {
  const std::vector<std::string>& names = call.args;
  // Sized before any reader starts and never resized, so each reader can write its own element
  // without a lock.
  std::vector<pipe_answer> answers(names.size());
  auto read = [&](std::size_t i) {
    answers[i].result = pipe_read_all("\\\\.\\pipe\\" + names[i], remote_pipe_read_limits(),
                                      answers[i].text);
  };
  {
    // All at once, each within its own limits: an agent that holds its reader holds no other.
    std::vector<std::jthread> readers;
    // The readers join when this block ends, so every answer is complete before the reply below is
    // built.
    for (std::size_t i = 0; i < names.size(); ++i) {
      try {
        readers.emplace_back(read, i);
      } catch (const std::system_error&) {
        read(i);  // no thread to be had: read it here
      }
    }
  }
  // Success here covers the call as a whole; a pipe that could not be read carries its own error
  // in its answer, in the order of the names.
  return reply(ERROR_SUCCESS, pipe_answer_fields(answers));
}

int verb_install_check(const verb_call& call) {
  const auto& a = call.args;
  if (a[3] != "0" && a[3] != "1") return reply(ERROR_INVALID_PARAMETER);
  secret_buffer password;
  const bool store = a[3] == "1";
  // Standard input is read only for "1"; for "0" install_problem gets a null pointer, which means
  // that no password is to be stored, not that it is empty.
  if (store && !read_secret_input(password, kMaxSecretLine)) return reply(ERROR_INVALID_DATA);
  // ERROR_SUCCESS says that the check ran. Its finding is the field: empty when the installation
  // can go ahead, else the reason it cannot.
  return reply(ERROR_SUCCESS, {install_problem(a[0], a[1], a[2], store ? &password : nullptr)});
}

int verb_run_verb(const verb_call& call) {
  // The caller's sign that this computer answers, given before the verb's own waits.
  reply(ERROR_SUCCESS);
  // Standard output to a pipe is buffered, so without this flush the sign could wait until the
  // verb ends and the caller's limit for an answer would pass first.
  std::fflush(stdout);
  // Here the exit status is the verb's own, and its plain output follows the reply; run_verb_there
  // strips the reply from the front and shows the rest.
  return dispatch_verb(call.options, call.args);
}

}  // namespace zub
