/*
 * Keeps folders of test files between runs and decides, under an exclusive file lock, whether one
 * can be read as it is or has to be made again. keep_set looks for the ready marker, then asks the
 * caller's `current`, and empties the folder before it calls `make`. The certificate and program
 * checks are pieces a caller can build `current` from; program_unchanged needs a note that
 * note_program wrote earlier.
 */
#include "tests/support/kept_fixture.h"

#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "tests/support/sockets.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace zub::test {

namespace {

namespace fs = std::filesystem;

// The file that holds the noted build of `program` in a set.
std::string build_note(const std::string& dir, const std::string& program) {
  return dir + "/" + fs::path(program).filename().string() + ".build";
}

// Size and modification time to the nanosecond: a relinked program differs in the latter
// even when its size stays the same.
std::string build_of(const std::string& program) {
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0) return "";
  // A 7-byte file changed at second 5 and 42 ns gives "7 5.42"; the text is only compared for
  // equality, so the nanoseconds need no padding.
  return std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + "\n";
}

bool certificate_lasts_a_day(const std::string& path) {
  FILE* file = ::fopen(path.c_str(), "r");
  if (!file) return false;
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  ::fclose(file);
  time_t tomorrow = ::time(nullptr) + 24 * 60 * 60;
  // X509_cmp_time answers 0 on an error, so an end time it cannot read counts as not lasting.
  const bool lasts =
      certificate && X509_cmp_time(X509_get0_notAfter(certificate), &tomorrow) > 0;
  X509_free(certificate);
  return lasts;
}

}  // namespace

std::string kept_set_dir(const std::string& name) {
  return std::string(ZUB_BIN_DIR) + "/../test-fixtures/" + name;
}

kept_set keep_set(const std::string& dir, const std::function<bool(const std::string&)>& current,
                  const std::function<std::string(const std::string&)>& make, int lock_seconds) {
  kept_set set;
  set.dir = dir;
  std::error_code ignored;
  fs::create_directories(fs::path(dir).parent_path(), ignored);
  // Beside the folder, not in it: remove_all below would delete a lock file that others are
  // waiting on.
  const std::string lock_path = dir + ".lock";
  const fd_guard lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.fd < 0) {
    set.failure = "the lock " + lock_path + " cannot be opened\n";
    return set;
  }
  // Tries without blocking, since a plain LOCK_EX could not give up after lock_seconds.
  const bool locked = wait_until([&] { return ::flock(lock.fd, LOCK_EX | LOCK_NB) == 0; },
                                 static_cast<double>(lock_seconds));
  if (!locked) {
    set.failure = "the lock " + lock_path + " stayed taken for " + std::to_string(lock_seconds) +
                  " s\n";
    return set;
  }
  // Asked only with the lock held, so a case that waited finds the set another one just finished.
  if (kept_set_finished(dir) && current(dir)) return set;
  // What an interrupted run left behind, or a set that is no longer current, is made again
  // from nothing.
  std::error_code error;
  fs::remove_all(dir, error);
  if (!error) fs::create_directories(dir, error);
  if (error) {
    set.failure = "the folder " + dir + " cannot be made again: " + error.message() + "\n";
    return set;
  }
  set.failure = make(dir);
  if (set.ready()) write_file(dir + "/ready", "");
  return set;
}

bool kept_set_finished(const std::string& dir) { return fs::exists(dir + "/ready"); }

bool certificates_last_a_day(const std::string& dir, const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (!certificate_lasts_a_day(dir + "/" + name + ".pem")) return false;
  return true;
}

void note_program(const std::string& dir, const std::string& program) {
  write_file(build_note(dir, program), build_of(program));
}

bool program_unchanged(const std::string& dir, const std::string& program) {
  const std::string noted = read_file(build_note(dir, program));
  // A program that is gone has the build "", which would otherwise equal an empty note.
  return !noted.empty() && noted == build_of(program);
}

}  // namespace zub::test
