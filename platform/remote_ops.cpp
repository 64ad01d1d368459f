/*
 * Turns operations on another computer's services, registry keys, private data and pipes into
 * remote zubsc calls, and turns the replies back into typed results. A call's words and numbers go
 * out as text through one helper, which hands back the reply's Win32 code and its fields; paired
 * writers and parsers keep the order of those fields the same at both ends. Adapter classes offer
 * the same operations through the service manager, registry and private-data interfaces, so
 * callers of those need not know that a computer is remote. The adapters keep no connection: a
 * manager remembers a computer's name, a key handle its computer and path, and each operation
 * sends them anew.
 */
#include "platform/remote_ops.h"

#include <algorithm>

#include "platform/fileutil.h"
#include "platform/lsa_store.h"
#include "platform/registry_computer.h"
#include "platform/remote.h"
#include "platform/scm_manager.h"

namespace zub {

namespace {

// A stopped service is ended within its grace and the kernel's reaping; the call is given
// that long beyond its usual limit.
constexpr std::chrono::milliseconds kEndProcessExtra{15000};

// Every remote operation here goes through this one function. `words` is the verb followed by its
// arguments; `input` is for bytes that must not appear among the arguments, such as value data and
// secrets.
DWORD call(const std::string& computer, const std::vector<std::string>& words,
           std::vector<std::string>* fields = nullptr, std::string_view input = {},
           std::chrono::milliseconds limit = kRemoteCallLimit,
           const std::atomic<bool>* stop = nullptr) {
  remote_reply reply = remote_call(computer, words, input, limit, stop);
  // The fields are handed over whatever the code is, because remote_sc_control reads a status from
  // a refused call as well. Callers that want fields only from a success must check the code
  // first.
  if (fields != nullptr) *fields = std::move(reply.fields);
  return reply.code;
}

}  // namespace

std::string dword_text(DWORD value) { return std::to_string(value); }

// The order of these seven numbers is the format itself: parse_status_fields reads them back by
// position, so a change here needs the same change there and on both computers.
std::vector<std::string> status_fields(const SERVICE_STATUS& s) {
  return {dword_text(s.service_type),     dword_text(s.current_state),
          dword_text(s.controls_accepted), dword_text(s.win32_exit_code),
          dword_text(s.service_specific_exit_code), dword_text(s.check_point),
          dword_text(s.wait_hint)};
}

// Reads seven decimal fields starting at `first`, and accepts further fields after them. With
// `first` 0 it needs at least 7 fields, with `first` 2 at least 9.
bool parse_status_fields(const std::vector<std::string>& f, std::size_t first,
                         SERVICE_STATUS& s) {
  if (f.size() < first + 7) return false;
  SERVICE_STATUS read;
  // The targets stand in the order in which status_fields writes them, so that the loop can pair
  // field first + i with parts[i].
  DWORD* parts[] = {&read.service_type,     &read.current_state,
                    &read.controls_accepted, &read.win32_exit_code,
                    &read.service_specific_exit_code, &read.check_point,
                    &read.wait_hint};
  for (std::size_t i = 0; i < 7; ++i) {
    if (!parse_decimal_field(f[first + i], *parts[i])) return false;
  }
  // Assigned only after all seven numbers parsed, so a malformed reply leaves the caller's status
  // as it was.
  s = read;
  return true;
}

// The service's name is not among the fields, since the asking side knows it already;
// remote_sc_config fills it in.
std::vector<std::string> config_fields(const service_config& c) {
  return {c.display_name, c.image_path, dword_text(c.service_type), dword_text(c.start_type),
          dword_text(c.error_control)};
}

bool parse_config_fields(const std::vector<std::string>& f, service_config& c) {
  if (f.size() < 5) return false;
  // Starts from the caller's config so that members the fields do not carry, the name among them,
  // survive the final assignment. Working on a copy also leaves `c` unchanged when a number does
  // not parse.
  service_config read = c;
  read.display_name = f[0];
  read.image_path = f[1];
  if (!parse_decimal_field(f[2], read.service_type) ||
      !parse_decimal_field(f[3], read.start_type) ||
      !parse_decimal_field(f[4], read.error_control)) {
    return false;
  }
  c = std::move(read);
  return true;
}

// Types other than these three all become "REG_NONE", a word that parse_reg_type refuses, so such
// a type cannot make the way there and back.
const char* reg_type_word(DWORD type) {
  switch (type) {
    case REG_SZ: return "REG_SZ";
    case REG_DWORD: return "REG_DWORD";
    case REG_BINARY: return "REG_BINARY";
    default: return "REG_NONE";
  }
}

bool parse_reg_type(std::string_view word, DWORD& type) {
  // Compares with the words reg_type_word writes instead of repeating them, so the spellings live
  // in one place. A new type has to be added both to that switch and to this list.
  for (DWORD t : {REG_SZ, REG_DWORD, REG_BINARY}) {
    if (word == reg_type_word(t)) {
      type = t;
      return true;
    }
  }
  return false;
}

// Any access other than administrators_only is written as "everyone". A further kind of access
// would need its own word here and in parse_key_security.
const char* key_security_word(const key_security& security) {
  return security.who == key_security::access::administrators_only ? "administrators"
                                                                   : "everyone";
}

// An unknown word gives false and leaves `security` unchanged, so that a misspelt word is never
// taken for either kind of access.
bool parse_key_security(std::string_view word, key_security& security) {
  if (word == "administrators") {
    security.who = key_security::access::administrators_only;
  } else if (word == "everyone") {
    security.who = key_security::access::everyone_reads;
  } else {
    return false;
  }
  return true;
}

pipe_read_limits remote_pipe_read_limits() {
  // One round of waiting for a busy pipe and a read that together leave the call's five
  // seconds room for ssh itself.
  return pipe_read_limits{1, 1500, 2000};
}

// A reply holds every pipe's text escaped (at most three bytes for one) and its result.
static_assert(kMaxPipesPerCall * (3 * kMaxPipeText + 16) <= kMaxRemoteOutput);

// Pipe i takes fields 2i and 2i + 1: two answers give result, text, result, text. The pipes' names
// are not sent back, so the order of the answers is all that ties them to the request.
std::vector<std::string> pipe_answer_fields(const std::vector<pipe_answer>& answers) {
  std::vector<std::string> fields;
  for (const pipe_answer& answer : answers) {
    fields.push_back(dword_text(answer.result));
    fields.push_back(answer.text);
  }
  return fields;
}

bool parse_pipe_answer_fields(const std::vector<std::string>& fields, std::size_t count,
                              std::vector<pipe_answer>& answers) {
  // The count must match exactly, because a missing or extra field would shift results and texts
  // against each other. For 3 pipes that means 6 fields.
  if (fields.size() != 2 * count) return false;
  std::vector<pipe_answer> read(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!parse_decimal_field(fields[2 * i], read[i].result)) return false;
    if (fields[2 * i + 1].size() > kMaxPipeText) return false;
    read[i].text = fields[2 * i + 1];
  }
  answers = std::move(read);
  return true;
}

// Carries no arguments and no result but its code; open_remote_service_manager uses it to find out
// whether the computer's manager can be reached.
DWORD remote_sc_open(const std::string& computer) {
  return call(computer, {remote_verb::sc_open});
}

// The reply's fields are the names themselves, one each, and replace what `names` held. They are
// put there before the code is looked at, so `names` means something only after ERROR_SUCCESS.
DWORD remote_sc_list(const std::string& computer, std::vector<std::string>& names) {
  return call(computer, {remote_verb::sc_list}, &names);
}

// The arguments are read by position, so their order is part of the verb: name, display name, the
// three numbers in decimal, and the image path last.
DWORD remote_sc_create(const std::string& computer, const std::string& name,
                       const std::string& display_name, DWORD service_type, DWORD start_type,
                       DWORD error_control, const std::string& image_path) {
  return call(computer, {remote_verb::sc_create, name, display_name, dword_text(service_type),
                         dword_text(start_type), dword_text(error_control), image_path});
}

// `status` changes only when the call succeeded and its reply parsed. A success with an unreadable
// status becomes ERROR_INVALID_DATA, so ERROR_SUCCESS always means that `status` was filled.
DWORD remote_sc_query(const std::string& computer, const std::string& name,
                      SERVICE_STATUS& status) {
  std::vector<std::string> fields;
  DWORD r = call(computer, {remote_verb::sc_query, name}, &fields);
  if (r == ERROR_SUCCESS && !parse_status_fields(fields, 0, status)) return ERROR_INVALID_DATA;
  return r;
}

DWORD remote_sc_config(const std::string& computer, const std::string& name,
                       service_config& config) {
  std::vector<std::string> fields;
  DWORD r = call(computer, {remote_verb::sc_config, name}, &fields);
  if (r != ERROR_SUCCESS) return r;
  // Set before parsing, because parse_config_fields builds its result from a copy of `config` and
  // so carries this name along.
  config.name = name;
  return parse_config_fields(fields, config) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

// Each start argument travels as a word of its own after the name, so an argument with blanks
// stays one element of the list given to the call.
DWORD remote_sc_start(const std::string& computer, const std::string& name,
                      const std::vector<std::string>& args) {
  std::vector<std::string> words{remote_verb::sc_start, name};
  words.insert(words.end(), args.begin(), args.end());
  return call(computer, words);
}

DWORD remote_sc_control(const std::string& computer, const std::string& name, DWORD control,
                        SERVICE_STATUS& status) {
  // The parse below is tried whenever the reply has fields, before the code is considered, so a
  // refusal still fills `status`. When a refusal comes with an unreadable status, the refusal's
  // own code is returned; ERROR_INVALID_DATA replaces only a success.
  std::vector<std::string> fields;
  DWORD r = call(computer, {remote_verb::sc_control, name, dword_text(control)}, &fields);
  // The status comes with a refusal too (the state that made the service refuse).
  if (!fields.empty() && !parse_status_fields(fields, 0, status) && r == ERROR_SUCCESS) {
    return ERROR_INVALID_DATA;
  }
  return r;
}

DWORD remote_sc_delete(const std::string& computer, const std::string& name) {
  return call(computer, {remote_verb::sc_delete, name});
}

// The grace is sent as a count of milliseconds and must fit a DWORD. The call's own limit grows
// with it: a grace of 20000 ms gives a limit of 35000 ms, so the call does not give up while the
// other side is still waiting for the service to end.
DWORD remote_sc_end(const std::string& computer, const std::string& name,
                    std::chrono::milliseconds grace) {
  return call(computer, {remote_verb::sc_end, name, dword_text(static_cast<DWORD>(grace.count()))},
              nullptr, {}, grace + kEndProcessExtra);
}

namespace {

// Another computer's manager: each operation is one zubsc verb there.
class remote_manager final : public service_manager {
 public:
  explicit remote_manager(std::string computer) : computer_(std::move(computer)) {}

  // Nothing stays open on either side: the query only proves that the service exists, its status
  // is dropped, and later operations name the service again.
  DWORD open_service(const std::string& name) override {
    // A service of another computer is open when it exists there.
    SERVICE_STATUS status;
    return remote_sc_query(computer_, name, status);
  }
  DWORD create_service(const std::string& name, const std::string& display_name,
                       DWORD service_type, DWORD start_type, DWORD error_control,
                       const std::string& image_path) override {
    return remote_sc_create(computer_, name, display_name, service_type, start_type,
                            error_control, image_path);
  }
  DWORD query_config(const std::string& name, service_config& config) override {
    return remote_sc_config(computer_, name, config);
  }
  DWORD query_status(const std::string& name, SERVICE_STATUS& status) override {
    return remote_sc_query(computer_, name, status);
  }
  DWORD start(const std::string& name, const std::vector<std::string>& args) override {
    return remote_sc_start(computer_, name, args);
  }
  DWORD control(const std::string& name, DWORD control, SERVICE_STATUS* status) override {
    // Starts as zeros so that the caller gets a defined status even when the reply carries none,
    // as when the computer could not be reached.
    SERVICE_STATUS reported{};
    DWORD r = remote_sc_control(computer_, name, control, reported);
    if (status != nullptr) *status = reported;
    return r;
  }
  DWORD remove(const std::string& name) override { return remote_sc_delete(computer_, name); }
  // Another computer's runs are read there, with its event lines (zubsc log).
  DWORD runs(const std::string&, std::vector<service_run>&) override {
    return ERROR_NOT_SUPPORTED;
  }
  DWORD end_process(const std::string& name, std::chrono::milliseconds grace) override {
    return remote_sc_end(computer_, name, grace);
  }
  DWORD list(std::vector<std::string>& names) override {
    return remote_sc_list(computer_, names);
  }

 private:
  std::string computer_;
};

// The path of `subkey` below a key of another computer, its parts joined by one backslash.
std::string remote_subkey_path(const reg_key& root, const char* subkey) {
  std::string path = root.remote_path;
  std::string_view rest(subkey == nullptr ? "" : subkey);
  while (!rest.empty()) {
    auto sep = rest.find('\\');
    std::string_view part = rest.substr(0, sep);
    rest = sep == std::string_view::npos ? std::string_view{} : rest.substr(sep + 1);
    if (part.empty()) continue;
    if (!path.empty()) path += '\\';
    path += part;
  }
  return path;
}

// Another computer's HKEY_LOCAL_MACHINE: its keys are created, opened and given values, not
// deleted or listed.
class remote_registry_keys final : public registry_computer {
 public:
  // The key is made on the other computer first, and a handle only after that succeeded; on
  // failure neither `result` nor `disposition` is written. `access` is not sent with the call but
  // recorded in the new handle.
  LONG create_key(const reg_key& root, const char* subkey, DWORD access, HKEY* result,
                  DWORD* disposition) const override {
    std::string path = remote_subkey_path(root, subkey);
    DWORD made = 0;
    if (DWORD r = remote_reg_create(root.computer, path, made); r != ERROR_SUCCESS) {
      return static_cast<LONG>(r);
    }
    if (disposition != nullptr) *disposition = made;
    *result = new_handle(root, std::move(path), access);
    return ERROR_SUCCESS;
  }
  // The remote call only confirms that the key can be opened there. The handle made afterwards is
  // local and refers to the key by its path, so later operations look the key up again.
  LONG open_key(const reg_key& root, const char* subkey, DWORD access,
                HKEY* result) const override {
    std::string path = remote_subkey_path(root, subkey);
    if (DWORD r = remote_reg_open(root.computer, path); r != ERROR_SUCCESS) {
      return static_cast<LONG>(r);
    }
    *result = new_handle(root, std::move(path), access);
    return ERROR_SUCCESS;
  }
  LONG get_value(const reg_key& key, const std::string& name, DWORD& type,
                 std::string& bytes) const override {
    return static_cast<LONG>(remote_reg_get(key.computer, key.remote_path, name, type, bytes));
  }
  LONG set_value(const reg_key& key, const std::string& name, DWORD type,
                 const std::string& bytes) const override {
    return static_cast<LONG>(remote_reg_set(key.computer, key.remote_path, name, type, bytes));
  }
  LONG delete_value(const reg_key& key, const std::string& name) const override {
    return static_cast<LONG>(remote_reg_delete_value(key.computer, key.remote_path, name));
  }
  LONG delete_key(const reg_key&, const char*, bool) const override {
    return ERROR_NOT_SUPPORTED;
  }
  LONG enum_key(const reg_key&, DWORD, std::string&) const override {
    return ERROR_NOT_SUPPORTED;
  }
  LONG set_security(const reg_key& key, const key_security& security) const override {
    return static_cast<LONG>(remote_reg_secure(key.computer, key.remote_path, security));
  }
  std::string directory(const reg_key&) const override { return ""; }

 private:
  // Makes a handle that holds all a later call needs: the computer and the full path, which the
  // value operations above read back. The registry is taken over from the root, so operations on
  // the new key reach the same implementation. The handle is allocated here and belongs to whoever
  // receives it.
  static HKEY new_handle(const reg_key& root, std::string path, DWORD access) {
    return new reg_key{reg_key::hive::local_machine, "", access, false, root.registry,
                       root.computer, std::move(path)};
  }
};

// Stores or deletes a secret on the computer named by the policy. Null `data` means delete,
// whatever `size` says, while non-null data of size 0 is still a store.
class remote_store final : public private_data_store {
 public:
  DWORD store(const lsa_policy& policy, const char* key_name, const void* data,
              std::size_t size) const override {
    // Must come before the calls below, which turn the name into a std::string; making one from a
    // null pointer is undefined.
    if (key_name == nullptr) return ERROR_INVALID_PARAMETER;
    // The data travels on ssh's standard input, never in an argument.
    return data == nullptr ? remote_secret_delete(policy.computer, key_name)
                           : remote_secret_store(policy.computer, key_name, data, size);
  }
  // A stored secret never leaves its computer.
  DWORD retrieve(const lsa_policy&, const char*, secret_buffer&) const override {
    return ERROR_NOT_SUPPORTED;
  }
};

}  // namespace

const private_data_store& remote_private_data() {
  // One object serves all computers, since it has no state and takes the computer from each
  // policy. It is made on first use, which C++ guarantees to be done once even with several
  // threads.
  static const remote_store store;
  return store;
}

const registry_computer& remote_registry() {
  // Shared by all remote keys: the computer and path come from the handle passed to each
  // operation, so the object itself holds nothing.
  static const remote_registry_keys registry;
  return registry;
}

// Asks the computer before making the manager, so an unreachable computer or a refusal shows up
// here and not at the first operation. On failure `manager` keeps what it held.
DWORD open_remote_service_manager(const std::string& computer,
                                  std::shared_ptr<service_manager>& manager) {
  if (DWORD r = remote_sc_open(computer); r != ERROR_SUCCESS) return r;
  manager = std::make_shared<remote_manager>(computer);
  return ERROR_SUCCESS;
}

DWORD remote_reg_create(const std::string& computer, const std::string& path,
                        DWORD& disposition) {
  std::vector<std::string> fields;
  DWORD r = call(computer, {remote_verb::reg_create, path}, &fields);
  if (r != ERROR_SUCCESS) return r;
  // The reply's first field is the disposition in decimal. A success without a readable one is
  // reported as ERROR_INVALID_DATA, though the key may by then exist on the other computer.
  return !fields.empty() && parse_decimal_field(fields[0], disposition) ? ERROR_SUCCESS
                                                                : ERROR_INVALID_DATA;
}

DWORD remote_reg_open(const std::string& computer, const std::string& path) {
  return call(computer, {remote_verb::reg_open, path});
}

DWORD remote_reg_get(const std::string& computer, const std::string& path,
                     const std::string& name, DWORD& type, std::string& data) {
  std::vector<std::string> fields;
  DWORD r = call(computer, {remote_verb::reg_get, path, name}, &fields);
  if (r != ERROR_SUCCESS) return r;
  // The reply must be exactly a type word and the value's bytes. parse_reg_type writes `type` only
  // for a word it knows, so `type` and `data` change together or not at all.
  if (fields.size() != 2 || !parse_reg_type(fields[0], type)) return ERROR_INVALID_DATA;
  data = std::move(fields[1]);
  return ERROR_SUCCESS;
}

// The value's bytes go as the call's input and only the type as a word, so data that could not
// stand in an argument, such as zero bytes in a REG_BINARY, can be sent.
DWORD remote_reg_set(const std::string& computer, const std::string& path,
                     const std::string& name, DWORD type, std::string_view data) {
  return call(computer, {remote_verb::reg_set, path, name, reg_type_word(type)}, nullptr, data);
}

DWORD remote_reg_delete_value(const std::string& computer, const std::string& path,
                              const std::string& name) {
  return call(computer, {remote_verb::reg_delete_value, path, name});
}

DWORD remote_reg_secure(const std::string& computer, const std::string& path,
                        const key_security& security) {
  return call(computer, {remote_verb::reg_secure, path, key_security_word(security)});
}

// The view is built with an explicit size, so the secret needs no terminating zero and may contain
// zero bytes. It only borrows `data`, which must stay valid until the call returns.
DWORD remote_secret_store(const std::string& computer, const std::string& key_name,
                          const void* data, std::size_t size) {
  return call(computer, {remote_verb::secret_store, key_name}, nullptr,
              std::string_view(static_cast<const char*>(data), size));
}

DWORD remote_secret_delete(const std::string& computer, const std::string& key_name) {
  return call(computer, {remote_verb::secret_delete, key_name});
}

std::vector<pipe_answer> remote_pipes_read(const std::string& computer,
                                           const std::vector<std::string>& names,
                                           const std::atomic<bool>* stop) {
  // Sized in advance so that answers[i] belongs to names[i] whichever calls succeed.
  std::vector<pipe_answer> answers(names.size());
  // Works in batches of kMaxPipesPerCall, which is 5: twelve names make calls for 5, 5 and 2
  // pipes. No names, no call.
  for (std::size_t first = 0; first < names.size(); first += kMaxPipesPerCall) {
    const std::size_t count = std::min(kMaxPipesPerCall, names.size() - first);
    std::vector<std::string> words{remote_verb::pipe_read};
    words.insert(words.end(), names.begin() + first, names.begin() + first + count);
    std::vector<std::string> fields;
    std::vector<pipe_answer> read;
    DWORD r = call(computer, words, &fields, {}, kRemotePipeReadLimit, stop);
    // A batch is taken whole or not at all: one malformed field rejects the answers of all its
    // pipes, since the pairing of the others could not be relied on.
    if (r == ERROR_SUCCESS && !parse_pipe_answer_fields(fields, count, read)) {
      r = ERROR_INVALID_DATA;
    }
    if (r != ERROR_SUCCESS) {
      // Runs to the end of all answers, not just of this batch. If the second of three calls for
      // twelve names fails, answers 0 to 4 stay as read and 5 to 11 get the failure; the third
      // call is not made, so a dead computer costs one wait only.
      for (std::size_t i = first; i < answers.size(); ++i) answers[i].result = r;
      break;
    }
    // After a successful parse `read` holds exactly `count` answers, so the move stays within this
    // batch's part of `answers`.
    std::move(read.begin(), read.end(), answers.begin() + first);
  }
  return answers;
}

}  // namespace zub
