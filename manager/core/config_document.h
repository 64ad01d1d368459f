// The manager's open configuration file: the one request record of the command layer through
// which every edit runs (so a file the manager writes is the file czub writes), with the path
// and the password it points at, and the message BIO that collects what the layers say.
//
// The document remembers which version of the file it read or last wrote. A save holds the
// file's lock (the one czub holds while it changes the file) from comparing that version with
// the disk to writing, and writes nothing over a file that changed meanwhile unless the caller
// took the new version as the one to replace.
//
// Used on the GUI thread. generate_key alone may run on a worker thread, while the GUI thread
// waits without touching the document.
#pragma once

#include <openssl/bio.h>

#include <string>
#include <string_view>
#include <vector>

#include "editor/cmdstate.h"
#include "manager/core/disk_version.h"
#include "manager/core/partner_line.h"

namespace zub {

class config_document {
 public:
  config_document();
  ~config_document();
  config_document(const config_document&) = delete;
  config_document& operator=(const config_document&) = delete;

  bool is_open() const { return st_.config != nullptr; }
  bool modified() const { return st_.modified; }
  // The file's path; empty for a new file not yet saved.
  const std::string& path() const { return path_; }
  secconf_config* config() const { return st_.config.get(); }
  // The password of the open file (the empty text when none is open), for a service that is
  // to store it.
  const char* password() const { return password_; }

  // Opens the file with the password and seeds the random generator from it. A path that
  // names no file gives an empty configuration under that path. On failure nothing is open
  // and the messages say why.
  bool open(const std::string& path, std::string_view password);
  // A new, empty configuration without a path, protected by `password`.
  bool create(std::string_view password);
  // Drops the configuration without writing it, wipes the password and empties the path.
  void close();

  enum class save_outcome { saved, failed, changed_on_disk };
  // Writes a changed configuration under its path (an unchanged one needs no write). With
  // `fresh_seed` a new random seed is stored first (the Save commands; the saves that close
  // a file or start a session keep the seed). changed_on_disk: the file is not the version
  // this document read or last wrote, and nothing was written.
  save_outcome save(bool fresh_seed);
  // Writes under a new path, changed or not, with a fresh seed; the path stays on failure.
  bool save_as(const std::string& path);

  // Whether the file under the path is no longer the version read or last written. A file
  // that is gone is no change: a save writes it again and loses nobody's work.
  bool changed_on_disk() const;
  // The version on disk now, and the one this document replaces on its next save.
  disk_version version_on_disk() const;
  const disk_version& version_read() const { return version_; }
  // Takes `seen` as the version to write over: the user chose to overwrite it. A later change
  // on disk is still found.
  void overwrite_version(const disk_version& seen) { version_ = seen; }
  // Reads the file again with the same password, dropping the changes made here. On failure
  // the document stays as it was and the messages say why.
  bool reload();

  // Re-encrypts every key under the new password, which the next save uses for the file.
  bool change_password(std::string_view new_password);

  // The edits and reports of the command layer. Each leaves its messages in messages().
  // A generation that stored no key (failed or cancelled) leaves the changed state as it was.
  bool generate_key(const std::string& name, int bits, const keygen_progress& progress);
  bool insert_certificate(object_type type, const std::string& name, const std::string& file);
  bool store_session(const session_record& session);
  // Stores `renamed` under its name with the partners of `old_name`, exactly those (a session
  // replaced under the new name keeps none of its own), then deletes `old_name`. A step that
  // fails leaves no renamed session with fewer partners: it goes again, and the old session
  // stays.
  bool rename_session(const std::string& old_name, const session_record& renamed);
  bool put_partner(const std::string& session, const partner_fields& fields);
  // Deletes a key, certificate, root certificate or session by name, or a session's partner
  // by its pattern.
  bool remove(object_type type, const std::string& name, const std::string& pattern = {});
  bool view(object_type type, const std::string& name, std::string& report);
  bool request(const std::string& key, const std::string& subject, const std::string& file);

  // What the configuration holds, in the store's order (empty when nothing is open).
  std::vector<std::string> sessions() const;
  std::vector<std::string> names(const char* section) const;
  std::vector<std::string> partners(const std::string& session) const;
  // A new record of the session, or null.
  session_record_ptr session(const std::string& name) const;
  // The sessions whose record names the key, certificate or root certificate `name`, in the
  // store's order (none for other types).
  std::vector<std::string> sessions_using(object_type type, const std::string& name) const;

  BIO* messages() const { return messages_.get(); }
  // The messages and the thread's pending errors, taken (see error_list.h).
  std::string take_error_text();

 private:
  // Runs one request whose fields `fill` sets, then clears the fields that point into the
  // caller's texts.
  template <class Fill>
  bool run(object_type object, command_type command, Fill fill);
  bool set_password(std::string_view password);
  void wipe_password();

  // Takes the file's lock; false with the reason in the messages.
  bool lock(class config_lock& held, const std::string& path);

  cmdstate st_;
  std::string path_;
  disk_version version_;  // what the open file was when read or last written
  char password_[password_buffer_size]{};
  bio_ptr messages_;
};

}  // namespace zub
