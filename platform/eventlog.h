// Event log: an event source is a syslog ident (openlog(source, LOG_PID, LOG_DAEMON)); error,
// warning and information events go out as LOG_ERR, LOG_WARNING and LOG_INFO, the text always
// passed as data. When ZUB_EVENTLOG names a file (read when a source is registered), events
// are appended to it instead, one line each:
//
//   source TAB type TAB event-id TAB text LF
//
// type is "error", "warning" or "information". The text's own final line end is dropped (the
// line has one), and any other CR, LF, TAB or backslash in it is written as \r, \n, \t or \\,
// so that one event is always one line.
#pragma once

namespace zub {

inline constexpr int EVENTLOG_ERROR_TYPE = 1;
inline constexpr int EVENTLOG_WARNING_TYPE = 2;
inline constexpr int EVENTLOG_INFORMATION_TYPE = 4;

struct event_source;

// Registers a source on this computer (server must be null). Null on failure, with errno set
// (the ZUB_EVENTLOG file cannot be opened for appending, or a server was named).
event_source* RegisterEventSourceA(const char* server, const char* source);
// Reports one event with one text. 1 on success, 0 on failure.
int ReportEventA(event_source* source, int type, int category, unsigned long event_id,
                 const char* text);
// Releases the source; 1, or 0 for a null source.
int DeregisterEventSource(event_source* source);

// The word for an event type in the event-log file.
const char* event_type_name(int type);

}  // namespace zub
