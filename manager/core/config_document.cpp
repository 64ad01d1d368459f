/*
 * Keeps one configuration open and funnels every edit through a single request record, which run
 * fills, executes and clears again. Queries bypass that record and copy what they find out of the
 * store. The record holds bare pointers to the path and password members, so each change of the
 * path must renew its pointer. Saving depends on an order: take the lock, compare the version on
 * disk, write, then note the new version.
 */
#include "manager/core/config_document.h"

#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "editor/config_lock.h"
#include "manager/core/error_list.h"
#include "secconf/secconf_io.h"

namespace zub {

namespace {

// Copies the strings and frees the stack, but not the strings in it. A null list gives an empty
// result, and null items are skipped.
std::vector<std::string> texts_of(STACK_OF(OPENSSL_CSTRING)* list) {
  std::vector<std::string> texts;
  for (int i = 0; list != nullptr && i < sk_OPENSSL_CSTRING_num(list); ++i) {
    const char* item = sk_OPENSSL_CSTRING_value(list, i);
    if (item != nullptr) texts.emplace_back(item);
  }
  sk_OPENSSL_CSTRING_free(list);
  return texts;
}

// Why the folder of `path` cannot take a new file (it is missing, no folder, or not
// writable); the empty text when it can.
std::string unwritable_folder(const std::string& path) {
  // A bare file name has no parent path, so "a.conf" is checked against ".".
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  const std::string name = folder.empty() ? std::string(".") : folder.string();
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
  // Creating a file in a folder takes both write and search permission on it.
  if (::access(name.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
  return {};
}

// How long a save waits for czub to finish its change. Shorter than czub's own wait: the
// window does not answer meanwhile, and the user may simply save again.
constexpr std::chrono::seconds manager_lock_wait{5};

}  // namespace

// The record points at this object's own path, password and message BIO, which is why the document
// cannot be copied. The password array never moves, so its pointer is set only here.
config_document::config_document() : messages_(BIO_new(BIO_s_mem())) {
  st_.path = path_.c_str();
  st_.password = password_;
  st_.key_bits = secconf_default_key_bits;
  st_.cipher_name = "des3";
  st_.digest_name = "md5";
  st_.messages = messages_.get();
}

// The configuration is closed here rather than left to the members' destructors: messages_ is
// declared last and so is destroyed first, while st_ still points at it.
config_document::~config_document() {
  cmd_close_config(st_);
  wipe_password();
}

// OPENSSL_cleanse is used because a plain memset of memory that is not read again may be optimized
// away.
void config_document::wipe_password() { OPENSSL_cleanse(password_, sizeof password_); }

// The wipe fills the buffer with zeros, so the copy needs no terminator of its own; the test with
// >= keeps the last byte free for it. A password that is too long leaves the empty text, not the
// former password.
bool config_document::set_password(std::string_view password) {
  wipe_password();
  if (password.size() >= sizeof password_) {
    BIO_printf(messages_.get(), "password too long (at most %zu bytes)\n", sizeof password_ - 1);
    return false;
  }
  std::memcpy(password_, password.data(), password.size());
  return true;
}

// Closing first means that a failed open does not bring the former document back. Neither argument
// may refer to this document's own path or password, since close empties both before they are
// used.
bool config_document::open(const std::string& path, std::string_view password) {
  close();
  path_ = path;
  st_.path = path_.c_str();
  // Taken before reading: a change during the read makes the next save ask, never pass.
  version_ = read_disk_version(path_);
  // A rejected password ends the condition before the file is opened.
  if (!set_password(password) || !cmd_open_config(st_)) {
    cmd_close_config(st_);
    return false;
  }
  secconf_seed_random(st_.config.get());
  return true;
}

// The path stays empty and the version at its default, so changed_on_disk reports no change for
// such a document.
bool config_document::create(std::string_view password) {
  close();
  return set_password(password) && cmd_open_config(st_);
}

void config_document::close() {
  cmd_close_config(st_);
  wipe_password();
  path_.clear();
  st_.path = path_.c_str();
  version_ = {};
}

bool config_document::lock(config_lock& held, const std::string& path) {
  // A folder the file cannot be written into is said of the file, not of the lock beside it.
  if (const std::string why = unwritable_folder(path); !why.empty()) {
    BIO_printf(messages_.get(), "unable to write configuration file %s: %s\n", path.c_str(),
               why.c_str());
    return false;
  }
  return held.acquire(path, manager_lock_wait, messages_.get());
}

// An unchanged document counts as saved before the lock is taken, so neither the folder nor the
// version on disk is looked at. After that, `held` lives until the return and covers the
// comparison, the write and the reading of the new version.
config_document::save_outcome config_document::save(bool fresh_seed) {
  if (!is_open()) return save_outcome::failed;
  if (!st_.modified) return save_outcome::saved;
  config_lock held;
  if (!lock(held, path_)) return save_outcome::failed;
  if (changed_on_disk()) return save_outcome::changed_on_disk;
  // Comes after the comparison, so that a save refused for a changed file leaves the
  // configuration's seed as it was.
  if (fresh_seed) secconf_save_random(st_.config.get());
  if (cmd_save_config(st_) != 1) return save_outcome::failed;
  // Read while the lock is still held; otherwise another program's write could slip in between and
  // be taken for our own.
  version_ = read_disk_version(path_);
  return save_outcome::saved;
}

bool config_document::save_as(const std::string& path) {
  if (!is_open()) return false;
  // The file dialog asked before a file of that name is replaced: no check of its version.
  config_lock held;
  // The lock belongs to the new path and is taken before any member changes, so a failure up to
  // here needs no undoing.
  if (!lock(held, path)) return false;
  const std::string previous = path_;
  path_ = path;
  st_.path = path_.c_str();
  const bool was_modified = st_.modified;
  st_.modified = true;  // written even when unchanged
  secconf_save_random(st_.config.get());
  if (cmd_save_config(st_) == 1) {
    version_ = read_disk_version(path_);
    return true;
  }
  // Undoes the switch: path, record pointer and changed flag go back, so the next save aims at the
  // former file again.
  path_ = previous;
  st_.path = path_.c_str();
  st_.modified = was_modified;
  return false;
}

disk_version config_document::version_on_disk() const { return read_disk_version(path_); }

// A document without a path has no file to compare with.
bool config_document::changed_on_disk() const {
  if (path_.empty()) return false;
  const disk_version now = version_on_disk();
  return now.exists && now != version_;
}

// Works like open, but moves the current configuration aside instead of closing it, so that it can
// be restored with its changed flag and version.
bool config_document::reload() {
  if (!is_open() || path_.empty()) return false;
  // What is open now stays, to be put back when the file cannot be read again (a password
  // changed by czub, a file that is gone).
  secconf_config_ptr kept = std::move(st_.config);
  const bool kept_modified = st_.modified;
  const disk_version kept_version = version_;
  // The path and the password stay: the file is read as it was opened.
  version_ = version_on_disk();
  // The existence test matters because opening a path without a file succeeds with an empty
  // configuration, which would silently replace the one in use.
  const bool ok = version_.exists && cmd_open_config(st_);
  if (ok) {
    secconf_seed_random(st_.config.get());
    return true;
  }
  if (!version_.exists) BIO_printf(messages_.get(), "%s: no such file\n", path_.c_str());
  st_.config = std::move(kept);
  st_.modified = kept_modified;
  version_ = kept_version;
  return false;
}

// The request is finished when cmd_execute returns, so what `fill` points at has to live only that
// long. The pointers are cleared on success and failure alike, so no later request meets a stale
// one. The report is left in place because view reads it afterwards.
template <class Fill>
bool config_document::run(object_type object, command_type command, Fill fill) {
  st_.object = object;
  st_.command = command;
  fill(st_);
  const bool ok = cmd_execute(st_) == 1;
  st_.session = session_record{};
  st_.subject = nullptr;
  st_.new_password = nullptr;
  st_.partner_name = nullptr;
  st_.partner_fields = nullptr;
  st_.file_name = nullptr;
  st_.progress = nullptr;
  return ok;
}

// The zeroed local buffer supplies the terminator that a string_view lacks. Its wipe comes after
// run, which has by then cleared the record's pointer to it.
bool config_document::change_password(std::string_view new_password) {
  if (new_password.size() >= password_buffer_size) {
    BIO_printf(messages_.get(), "password too long (at most %zu bytes)\n",
               password_buffer_size - 1);
    return false;
  }
  char buffer[password_buffer_size] = {};
  std::memcpy(buffer, new_password.data(), new_password.size());
  const bool ok = run(object_type::password, command_type::change_password,
                      [&](cmdstate& st) { st.new_password = buffer; });
  OPENSSL_cleanse(buffer, sizeof buffer);
  return ok;
}

// The bit count is set outside run and is not reset, so the record keeps the last one used.
bool config_document::generate_key(const std::string& name, int bits,
                                   const keygen_progress& progress) {
  st_.key_bits = bits;
  const bool was_modified = st_.modified;
  const bool ok = run(object_type::key, command_type::generate_key, [&](cmdstate& st) {
    st.session.name = name.c_str();
    st.progress = progress;
  });
  if (!ok) {
    // The key is stored only when it is whole: nothing changed.
    st_.modified = was_modified;
    // OpenSSL keeps its error queue per thread. The errors must be moved into the BIO here, on the
    // thread that generated the key, or the GUI thread would not find them.
    move_error_queue(messages_.get());
  }
  return ok;
}

bool config_document::insert_certificate(object_type type, const std::string& name,
                                         const std::string& file) {
  return run(type, command_type::insert, [&](cmdstate& st) {
    st.session.name = name.c_str();
    st.file_name = file.c_str();
  });
}

bool config_document::store_session(const session_record& session) {
  return run(object_type::session, command_type::insert,
             [&](cmdstate& st) { st.session = session; });
}

// The same name is a plain store that leaves the partners alone. Otherwise the old session is
// deleted last, once the new one is complete. If the old one has partners A and B and a session
// under the new name has C, then C is removed, A and B are added, and the old session goes.
bool config_document::rename_session(const std::string& old_name,
                                     const session_record& renamed) {
  const std::string new_name = renamed.name == nullptr ? "" : renamed.name;
  if (new_name == old_name) return store_session(renamed);
  const std::vector<std::string> kept = partners(old_name);
  if (!store_session(renamed)) return false;
  // A session with fewer partners than it was given trusts more (an empty list trusts every
  // certificate its root signed): the renamed session has the old one's, and only those.
  bool ok = true;
  for (const std::string& entry : partners(new_name))
    ok = ok && remove(object_type::partner, new_name, partner_pattern(entry));
  for (const std::string& entry : kept) ok = ok && put_partner(new_name, split_partner_entry(entry));
  if (!ok) {
    // The result of this removal is not used: the rename has failed either way.
    remove(object_type::session, new_name);
    return false;
  }
  // If this last removal fails, the result is false and both sessions remain, each with the full
  // set of partners.
  return remove(object_type::session, old_name);
}

// The fields go over as a null-terminated array of pointers into `texts`, so `texts` must stay
// alive and unchanged until run returns.
bool config_document::put_partner(const std::string& session, const partner_fields& fields) {
  const std::vector<std::string> texts = partner_store_fields(fields);
  std::vector<const char*> list;
  for (const std::string& text : texts) list.push_back(text.c_str());
  list.push_back(nullptr);
  return run(object_type::partner, command_type::insert, [&](cmdstate& st) {
    st.session.name = session.c_str();
    st.partner_name = fields.pattern.c_str();
    st.partner_fields = list.data();
  });
}

// For a partner, `name` is the session it belongs to and `pattern` picks the entry; for other
// types the pattern is ignored.
bool config_document::remove(object_type type, const std::string& name,
                             const std::string& pattern) {
  return run(type, command_type::remove, [&](cmdstate& st) {
    st.session.name = name.c_str();
    if (type == object_type::partner) st.partner_name = pattern.c_str();
  });
}

// The report is emptied first, so a failed view does not leave an earlier text behind.
bool config_document::view(object_type type, const std::string& name, std::string& report) {
  report.clear();
  const bool ok =
      run(type, command_type::view, [&](cmdstate& st) { st.session.name = name.c_str(); });
  if (ok && st_.report) {
    char* data = nullptr;
    // The data pointer leads into the BIO's own memory and has no terminator, so the text is
    // copied by its length.
    const long length = BIO_get_mem_data(st_.report.get(), &data);
    if (length > 0) report.assign(data, static_cast<std::size_t>(length));
  }
  return ok;
}

bool config_document::request(const std::string& key, const std::string& subject,
                              const std::string& file) {
  return run(object_type::key, command_type::request, [&](cmdstate& st) {
    st.session.name = key.c_str();
    st.subject = subject.c_str();
    st.file_name = file.c_str();
  });
}

std::vector<std::string> config_document::sessions() const {
  if (!is_open()) return {};
  return texts_of(secconf_sessions(config()));
}

std::vector<std::string> config_document::names(const char* section) const {
  if (!is_open()) return {};
  return texts_of(secconf_value_names(config(), section));
}

std::vector<std::string> config_document::partners(const std::string& session) const {
  if (!is_open()) return {};
  return texts_of(secconf_get_partners(config(), session.c_str()));
}

session_record_ptr config_document::session(const std::string& name) const {
  if (!is_open()) return nullptr;
  return session_record_ptr(secconf_get_session(config(), name.c_str()));
}

// A member pointer selects the one field to compare, so a single loop serves all three types.
// Other types return before the loop, so `field` is never null there. A session that leaves the
// field unset does not count as a user.
std::vector<std::string> config_document::sessions_using(object_type type,
                                                         const std::string& name) const {
  const char* session_record::*field = nullptr;
  switch (type) {
    case object_type::key: field = &session_record::key; break;
    case object_type::cert: field = &session_record::cert; break;
    case object_type::root: field = &session_record::root; break;
    default: return {};
  }
  std::vector<std::string> users;
  for (const std::string& session : sessions()) {
    // The loop variable hides the method of the same name, hence the explicit this.
    const session_record_ptr record = this->session(session);
    if (record && record.get()->*field != nullptr && name == record.get()->*field)
      users.push_back(session);
  }
  return users;
}

std::string config_document::take_error_text() { return take_error_list_text(messages_.get()); }

}  // namespace zub
