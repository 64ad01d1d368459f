#include "platform/eventlog.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/clock.h"
#include "platform/fileutil.h"
#include "platform/zubroot.h"

namespace zub {

// A file source keeps its file open from line to line; the file that the path names is
// checked before every line, and a file moved away (rotated) or removed is left for the new
// one at the same path.
struct event_source {
  std::string name;
  std::string file;  // empty: syslog
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;

  ~event_source() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

// The event-log directory may hold client addresses and certificate subjects: only its owner
// writes, its group reads.
constexpr mode_t kLogDirectoryMode = 0750;
constexpr mode_t kLogFileMode = 0640;

// The system logger is written to as syslog(3) does, over a datagram socket of its own, so
// that the socket's path can be another one (a test's). One socket per process, under the lock.
std::mutex syslog_lock;

struct syslog_connection {
  std::string path = kSyslogSocket;
  int fd = -1;

  void drop() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  bool open() {
    if (fd >= 0) return true;
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      drop();
    return fd >= 0;
  }
};

// Lives until the process ends, also through the destruction of statics.
syslog_connection& syslog_socket() {
  static auto* connection = new syslog_connection;
  return *connection;
}

int syslog_priority(int type) {
  switch (type) {
    case EVENTLOG_WARNING_TYPE: return LOG_WARNING;
    case EVENTLOG_INFORMATION_TYPE: return LOG_INFO;
    default: return LOG_ERR;
  }
}

std::string without_final_line_end(const char* text) {
  std::string out = text != nullptr ? text : "";
  if (!out.empty() && out.back() == '\n') {
    out.pop_back();
    if (!out.empty() && out.back() == '\r') out.pop_back();
  }
  return out;
}

// The length of the well-formed UTF-8 character at the start of `text` when it is one a
// terminal shows as a character (not a C1 control, U+0080 to U+009F); 0 otherwise.
std::size_t printable_utf8_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0u) != 0x80u) return 0;
    code = (code << 6) | (byte(i) & 0x3Fu);
  }
  // Overlong forms, surrogates and code points beyond Unicode are no characters.
  static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return code < 0xA0 ? 0 : length;
}

void append_hex_escape(std::string& out, unsigned char c) {
  static constexpr char digits[] = "0123456789abcdef";
  out += "\\x";
  out += digits[c >> 4];
  out += digits[c & 0x0F];
}

// Escapes every byte that a terminal could take for a command: control bytes, DEL, and bytes
// that are no part of a printable UTF-8 character. With `known_escapes` the line ends, TAB and
// the backslash get their short escapes (storing); without, a backslash stays as it is, since
// it already starts an escape (showing a stored text).
std::string escape_controls(std::string_view text, bool known_escapes) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = printable_utf8_length(text.substr(i));
      if (length > 0) {
        out.append(text.substr(i, length));
        i += length;
        continue;
      }
    }
    ++i;
    if (known_escapes) {
      switch (c) {
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        default: break;
      }
    }
    if (c < 0x20 || c >= 0x7F) {
      append_hex_escape(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// One message as syslog(3) sends it: "<priority>Mmm dd hh:mm:ss ident[pid]: text", the
// facility daemon, the local time, the text as data and without its final line end.
std::string syslog_message(const event_source& source, int type, const char* text) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
  return "<" + std::to_string(LOG_DAEMON | syslog_priority(type)) + ">" + stamp + " " +
         source.name + "[" + std::to_string(::getpid()) + "]: " + without_final_line_end(text);
}

int report_to_syslog(const event_source& source, int type, const char* text) {
  const std::string message = syslog_message(source, type, text);
  std::lock_guard<std::mutex> guard(syslog_lock);
  syslog_connection& logger = syslog_socket();
  // A logger that was restarted refuses the old connection: one new try.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!logger.open()) return 0;
    if (::send(logger.fd, message.data(), message.size(), MSG_NOSIGNAL) >= 0) return 1;
    logger.drop();
  }
  return 0;
}

// Opens the event-log file for appending without waiting on it, and only as a regular file:
// opening a FIFO for writing waits for a reader, and a reader that never reads would hold
// every later line once the pipe is full; a link in the file's place is not followed. The
// descriptor, or -1 with why the file cannot be used.
int open_log_file(const std::string& path, std::string& why) {
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK |
                            O_NOCTTY,
                        kLogFileMode);
  struct stat st {};
  if (fd < 0) {
    const int err = errno;
    // A FIFO without a reader refuses a non-blocking writer (ENXIO), a link gives ELOOP.
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      why = "it is a symbolic link";
    } else if (err != ENOENT && ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      why = "it is not a regular file";
    } else {
      why = std::strerror(err);
    }
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "it is not a regular file";
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Which event-log file's trouble has been told: it is told once, on standard error and to the
// system logger, until a line reaches that file again. The program runs on without its log,
// and a log that stays silent must not look like one without events. One per process, since
// the sources of a process share their file.
std::mutex told_lock;

std::string& told_file() {
  static auto* file = new std::string;  // lives until the process ends
  return *file;
}

void tell_file_unusable(const event_source& source, const std::string& why) {
  {
    std::lock_guard<std::mutex> guard(told_lock);
    if (told_file() == source.file) return;
    told_file() = source.file;
  }
  const std::string text = "event log " + source.file + " cannot be used (" + why +
                           "); its events are not written until it can be";
  std::fprintf(stderr, "%s: %s\n", source.name.c_str(), text.c_str());
  report_to_syslog(source, EVENTLOG_ERROR_TYPE, text.c_str());
}

void file_usable_again(const event_source& source) {
  std::lock_guard<std::mutex> guard(told_lock);
  if (told_file() == source.file) told_file().clear();
}

// The source's descriptor for the file its path names now (not through a link); -1 after
// telling why there is none.
int current_file(event_source& source) {
  struct stat named {};
  if (source.fd >= 0 && ::lstat(source.file.c_str(), &named) == 0 &&
      named.st_dev == source.device && named.st_ino == source.inode)
    return source.fd;
  if (source.fd >= 0) ::close(source.fd);
  std::string why;
  source.fd = open_log_file(source.file, why);
  struct stat opened {};
  if (source.fd >= 0 && ::fstat(source.fd, &opened) == 0) {
    source.device = opened.st_dev;
    source.inode = opened.st_ino;
  }
  if (source.fd < 0) tell_file_unusable(source, why);
  return source.fd;
}

int report_to_file(event_source& source, int type, unsigned long event_id, const char* text) {
  const std::string line = event_time_stamp() + "\t" + std::to_string(::getpid()) + "\t" +
                           source.name + "\t" + event_type_name(type) + "\t" +
                           std::to_string(event_id) + "\t" +
                           escape_event_text(text != nullptr ? text : "") + "\n";
  const int fd = current_file(source);
  if (fd < 0) return 0;
  // One write per line: O_APPEND keeps lines of several writers apart.
  const ssize_t written = ::write(fd, line.data(), line.size());
  if (written == static_cast<ssize_t>(line.size())) {
    file_usable_again(source);
    return 1;
  }
  tell_file_unusable(source, written < 0 ? std::strerror(errno) : "the line was cut short");
  return 0;
}

std::string default_event_log_file() { return zub_root_path("log/events.log"); }

bool parse_number(std::string_view text, unsigned long& value) {
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return true;
}

}  // namespace

std::string syslog_socket_path() {
  std::lock_guard<std::mutex> guard(syslog_lock);
  return syslog_socket().path;
}

void use_syslog_socket(const std::string& path) {
  std::lock_guard<std::mutex> guard(syslog_lock);
  syslog_socket().drop();
  syslog_socket().path = path;
}

const char* event_type_name(int type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE: return "error";
    case EVENTLOG_WARNING_TYPE: return "warning";
    case EVENTLOG_INFORMATION_TYPE: return "information";
    default: return "unknown";
  }
}

event_destination event_log_destination() {
  event_destination d;
  if (const char* file = std::getenv("ZUB_EVENTLOG"); file != nullptr && *file != '\0') {
    d.file = file;
  } else if (::access(syslog_socket_path().c_str(), F_OK) == 0) {
    d.syslog = true;
  } else {
    d.file = default_event_log_file();
  }
  return d;
}

std::string event_time_stamp() {
  const system_time now = GetSystemTime();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", now.year, now.month,
                now.day, now.hour, now.minute, now.second, now.milliseconds);
  return text;
}

bool parse_event_line(std::string_view line, event_record& record) {
  std::string_view fields[6];
  for (int i = 0; i < 5; ++i) {
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) return false;
    fields[i] = line.substr(0, tab);
    line.remove_prefix(tab + 1);
  }
  fields[5] = line;
  unsigned long pid = 0, id = 0;
  if (fields[0].empty() || !parse_number(fields[1], pid) || fields[2].empty() ||
      fields[3].empty() || !parse_number(fields[4], id)) {
    return false;
  }
  record.time.assign(fields[0]);
  record.pid = static_cast<long>(pid);
  record.source.assign(fields[2]);
  record.type.assign(fields[3]);
  record.event_id = id;
  record.text.assign(fields[5]);
  return true;
}

std::string escape_event_text(std::string_view text) { return escape_controls(text, true); }

std::string displayable_event_text(std::string_view stored) {
  return escape_controls(stored, false);
}

std::string unescape_event_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    switch (text[++i]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'x': {
        const int high = i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit_value(text[i + 2]) : -1;
        if (low < 0) {
          out += 'x';
          break;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default: out += text[i];
    }
  }
  return out;
}

event_source* RegisterEventSourceA(const char* server, const char* source) {
  if (server != nullptr || source == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  auto* made = new event_source;
  made->name = source;
  const event_destination destination = event_log_destination();
  if (!destination.syslog) {
    made->file = destination.file;
    if (destination.file == default_event_log_file()) {
      // A directory that cannot be made leaves the file unusable, which the first line says.
      make_directories(parent_directory(destination.file), kLogDirectoryMode);
    }
  }
  return made;
}

int ReportEventA(event_source* source, int type, int, unsigned long event_id, const char* text) {
  if (source == nullptr) return 0;
  if (!source->file.empty()) return report_to_file(*source, type, event_id, text);
  return report_to_syslog(*source, type, text);
}

int DeregisterEventSource(event_source* source) {
  if (source == nullptr) return 0;
  delete source;
  return 1;
}

}  // namespace zub
