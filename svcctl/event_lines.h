// The event-log lines zubsc and the manager show: every line, or those of chosen runs of a
// service (a run's lines carry its pid and are written at or after its start, and before the
// next run's start). They come from the event-log file, or from the system journal when events
// go to syslog.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/eventlog.h"
#include "platform/scm.h"

namespace zub {

struct event_selection {
  bool every_line = true;
  // When not every line: the runs whose lines are wanted, oldest first. A run ends where the
  // next one in the list starts, so a later process that got the same pid is not taken for it.
  std::vector<service_run> runs;
};

// True when the line belongs to the selection.
bool event_selected(const event_record& event, const event_selection& which);

// How zubsc shows one event: "TIME SOURCE[PID] TYPE: TEXT", the text without the escape of
// its final line end, and a control byte that the line holds raw escaped (\xNN).
std::string event_display_line(const event_record& event);

// What latest_event_lines answers for a path that names something else than a regular file
// (a directory, a FIFO).
inline constexpr int kNotRegularFile = -1;

// The latest `count` lines of an event-log file that belong to the selection, as shown; lines
// that are not event lines are passed over. 0, an errno value (ENOENT: no file yet), or
// kNotRegularFile.
int latest_event_lines(const std::string& file, const event_selection& which, std::size_t count,
                       std::vector<std::string>& lines);

// The journalctl command that shows the same lines when events go to syslog.
std::vector<std::string> journal_command(const event_selection& which, std::size_t count);

// What show_event_lines answers when the lines cannot be read.
inline constexpr int kEventLogUnreadable = -2;

// Shows the latest `count` lines of the selection on `out`, each after `indent`, from where
// this computer's events go. The number of lines shown (-1 when the journal showed them and
// did not count them; 0 also when there is no event log yet); a message on standard error and
// kEventLogUnreadable when they cannot be read.
int show_event_lines(const event_selection& which, std::size_t count, std::FILE* out,
                     const std::string& indent);

}  // namespace zub
