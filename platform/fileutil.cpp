#include "platform/fileutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zub {

namespace {

int write_all_fd(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

void sync_directory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

std::string encode_field_text(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '%') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool decode_field_text(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());  // never grown: no copy left behind in freed memory
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    int hi = hex_digit_value(text[i + 1]), lo = hex_digit_value(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

std::string private_dir_problem(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return dir + ": " + std::strerror(errno);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return dir + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
  if (st.st_uid != ::geteuid())
    return dir + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return dir + " may be entered by others (mode " + mode + ")";
  }
  return {};
}

std::string parent_directory(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int write_file_atomic(const std::string& path, std::string_view data, mode_t mode) {
  std::string dir = parent_directory(path);
  auto slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  static std::atomic<unsigned> counter{0};
  std::string tmp = dir + "/#" + base + "." + std::to_string(::getpid()) + "." +
                    std::to_string(counter++) + ".tmp";
  // The name is predictable, so whatever stands there (a crashed writer's leftover, or a link
  // planted to make us write through it) is removed, and the file is created afresh: never
  // opened through a link, never an existing file truncated and written in place.
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return errno;
  int err = 0;
  if (::fchmod(fd, mode) != 0) err = errno;
  if (err == 0) err = write_all_fd(fd, data);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return err;
  }
  sync_directory(dir);
  return 0;
}

read_open open_regular_for_reading(const std::string& path, int& fd, int& error) {
  error = 0;
  fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return error == ENOENT ? read_open::missing : read_open::failed;
  }
  struct stat st {};
  read_open found = read_open::regular;
  if (::fstat(fd, &st) != 0) {
    error = errno;
    found = read_open::failed;
  } else if (!S_ISREG(st.st_mode)) {
    found = read_open::not_regular;
  } else {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      error = errno;
      found = read_open::failed;
    }
  }
  if (found != read_open::regular) {
    ::close(fd);
    fd = -1;
  }
  return found;
}

int take_owner_of(int fd, const std::string& model, bool with_mode) {
  // The owner comes from the file object itself, opened without following a link: a name
  // looked up twice (or through a link) could be swapped between the look and the copy by a
  // user who may write the directory, and make that user the owner of what is written.
  // O_PATH opens nothing for reading, so a FIFO or device at the name is not woken.
  const int model_fd = ::open(model.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (model_fd < 0) return errno == ENOENT ? 0 : errno;
  struct stat wanted {};
  const int looked = ::fstat(model_fd, &wanted);
  const int look_error = errno;
  ::close(model_fd);
  if (looked != 0) return look_error;
  if (S_ISLNK(wanted.st_mode)) return ELOOP;
  struct stat now {};
  if (::fstat(fd, &now) != 0) return errno;
  if ((now.st_uid != wanted.st_uid || now.st_gid != wanted.st_gid) &&
      ::fchown(fd, wanted.st_uid, wanted.st_gid) != 0) {
    return errno;
  }
  if (with_mode && ::fchmod(fd, wanted.st_mode & 0777) != 0) return errno;
  return 0;
}

int read_whole_file(const std::string& path, std::string& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno;
  // Sized once, so that growing leaves no copy of the contents in freed memory.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[4096];
  int err = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  OPENSSL_cleanse(buf, sizeof buf);
  ::close(fd);
  return err;
}

bool parse_decimal_field(std::string_view text, std::uint32_t& value) {
  if (text.empty() || text.size() > 10) return false;
  unsigned long long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n > 0xFFFFFFFFull) return false;
  value = static_cast<std::uint32_t>(n);
  return true;
}

}  // namespace zub
