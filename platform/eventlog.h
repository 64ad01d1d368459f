// Event log: an event source is a syslog ident (as openlog(source, LOG_PID, LOG_DAEMON) names
// it); error, warning and information events go out as LOG_ERR, LOG_WARNING and LOG_INFO, the
// text always passed as data, in syslog(3)'s format over the logger's datagram socket.
//
// Where events go is the computer's choice, never the environment of whoever started a
// program (event_log_destination): syslog when the system logger's socket /dev/log exists,
// otherwise the file $ZUB_ROOT/log/events.log. ZUB_EVENTLOG naming a file overrides both (the
// tests and the console server use it). The destination is read when a source is registered.
// A source keeps its file open; before each event it checks that the path still names that
// file, and opens the path anew when the file was moved away or removed (log rotation). The
// file is opened without waiting and only as a regular file (not a FIFO, a device or through
// a symbolic link); a file that cannot be used is said once, on standard error and to the
// system logger, and its events are dropped until it can be used again.
// A file gets one line per event:
//
//   time TAB pid TAB source TAB type TAB event-id TAB text LF
//
// time is the UTC time in ISO 8601 with milliseconds ("2026-12-17T08:26:55.123Z"), pid the
// reporting process, type "error", "warning" or "information". CR, LF, TAB and backslash in
// the text are written as \r, \n, \t and \\, so one event is always one line and the text's
// own trailing newline shows as \n; every other control byte (ESC, BEL, DEL, a C1 control),
// and every byte that is no part of a well-formed UTF-8 character, as \xNN: text that a peer
// chose never reaches the terminal of whoever reads the log as a command.
#pragma once

#include <string>
#include <string_view>

namespace zub {

inline constexpr int EVENTLOG_ERROR_TYPE = 1;
inline constexpr int EVENTLOG_WARNING_TYPE = 2;
inline constexpr int EVENTLOG_INFORMATION_TYPE = 4;

struct event_source;

// Registers a source on this computer (server must be null). Null, with errno set, only when a
// server or no source was named: a source whose file cannot be used still registers; its
// first line tells the trouble, and it writes again once the file can be used.
event_source* RegisterEventSourceA(const char* server, const char* source);
// Reports one event with one text. 1 on success, 0 on failure.
int ReportEventA(event_source* source, int type, int category, unsigned long event_id,
                 const char* text);
// Releases the source; 1, or 0 for a null source.
int DeregisterEventSource(event_source* source);

// The word for an event type in the event-log file.
const char* event_type_name(int type);

// Where the events of this computer go now.
struct event_destination {
  bool syslog = false;
  std::string file;  // the event-log file when not syslog
};
event_destination event_log_destination();

// The socket whose presence sends events to syslog.
inline constexpr const char kSyslogSocket[] = "/dev/log";
// The system logger's socket that events are sent to, kSyslogSocket unless another was given;
// a test gives a socket of its own, so that nothing reaches the host's log.
std::string syslog_socket_path();
void use_syslog_socket(const std::string& path);

// One line of an event-log file, its fields as written (the text still escaped).
struct event_record {
  std::string time;
  long pid = 0;
  std::string source;
  std::string type;
  unsigned long event_id = 0;
  std::string text;
};

// Splits a line (without its LF) into its fields; false when it is not an event line.
bool parse_event_line(std::string_view line, event_record& record);

// The text as the file stores it (escaped as above).
std::string escape_event_text(std::string_view text);

// A text read back from the file, safe to show: control bytes that a line holds raw (written
// by another program, or before texts were escaped this way) become \xNN; its escapes stay.
std::string displayable_event_text(std::string_view stored);

// The text with its escapes undone.
std::string unescape_event_text(std::string_view text);

// The current UTC time as the event-log file writes it.
std::string event_time_stamp();

}  // namespace zub
