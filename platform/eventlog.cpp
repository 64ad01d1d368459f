#include "platform/eventlog.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

namespace zub {

struct event_source {
  std::string name;
  std::string file;  // empty: syslog
};

namespace {

std::mutex syslog_lock;

// openlog keeps a pointer to the ident, so it lives until the process ends (also through the
// destruction of statics) and changes only under syslog_lock.
std::string& syslog_ident() {
  static auto* ident = new std::string;
  return *ident;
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

std::string escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

int open_for_append(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
}

int report_to_file(const event_source& source, int type, unsigned long event_id,
                   const char* text) {
  const std::string line = source.name + "\t" + event_type_name(type) + "\t" +
                           std::to_string(event_id) + "\t" +
                           escaped(without_final_line_end(text)) + "\n";
  const int fd = open_for_append(source.file);
  if (fd < 0) return 0;
  // One write per line: O_APPEND keeps lines of several writers apart.
  const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
  return written == static_cast<ssize_t>(line.size()) ? 1 : 0;
}

int report_to_syslog(const event_source& source, int type, const char* text) {
  std::lock_guard<std::mutex> guard(syslog_lock);
  if (syslog_ident() != source.name) {
    closelog();
    syslog_ident() = source.name;
    openlog(syslog_ident().c_str(), LOG_PID, LOG_DAEMON);
  }
  syslog(syslog_priority(type), "%s", without_final_line_end(text).c_str());
  return 1;
}

}  // namespace

const char* event_type_name(int type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE: return "error";
    case EVENTLOG_WARNING_TYPE: return "warning";
    case EVENTLOG_INFORMATION_TYPE: return "information";
    default: return "unknown";
  }
}

event_source* RegisterEventSourceA(const char* server, const char* source) {
  if (server != nullptr || source == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  auto* registered = new event_source{source, ""};
  if (const char* file = std::getenv("ZUB_EVENTLOG"); file != nullptr && *file != '\0') {
    const int fd = open_for_append(file);
    if (fd < 0) {
      const int err = errno;
      delete registered;
      errno = err;
      return nullptr;
    }
    ::close(fd);
    registered->file = file;
  }
  return registered;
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
