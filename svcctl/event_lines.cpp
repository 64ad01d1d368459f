#include "svcctl/event_lines.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>

#include "platform/fileutil.h"

extern char** environ;

namespace zub {

namespace {

// The event sources of this system's programs: the agent services and the console server.
constexpr const char* kSources[] = {"zubd", "zubng"};

// Seconds since the epoch of an event time stamp ("2026-12-17T08:26:55.123Z"); 0 when it is
// not one.
long long epoch_seconds(const std::string& stamp) {
  tm fields{};
  const char* end = ::strptime(stamp.c_str(), "%Y-%m-%dT%H:%M:%S", &fields);
  if (end == nullptr) return 0;
  return static_cast<long long>(::timegm(&fields));
}

std::string without_final_line_end(std::string text) {
  for (const char* end : {"\\r\\n", "\\n"}) {
    const std::size_t n = std::strlen(end);
    if (text.size() >= n && text.compare(text.size() - n, n, end) == 0) {
      text.resize(text.size() - n);
      break;
    }
  }
  return text;
}

}  // namespace

bool event_selected(const event_record& event, const event_selection& which) {
  if (which.every_line) return true;
  for (std::size_t i = 0; i < which.runs.size(); ++i) {
    const service_run& run = which.runs[i];
    const bool last = i + 1 == which.runs.size();
    // Time stamps of one format compare as texts.
    if (event.pid == run.pid && event.time >= run.started &&
        (last || event.time < which.runs[i + 1].started)) {
      return true;
    }
  }
  return false;
}

std::string event_display_line(const event_record& event) {
  // The file is written by whoever may write it: a byte its writer left raw is escaped here.
  return displayable_event_text(event.time + " " + event.source + "[" +
                                std::to_string(event.pid) + "] " + event.type + ": " +
                                without_final_line_end(event.text));
}

int latest_event_lines(const std::string& file, const event_selection& which, std::size_t count,
                       std::vector<std::string>& lines) {
  lines.clear();
  // Opened without waiting: a FIFO in the log's place would hold the reader until someone
  // writes to it.
  int fd = -1, error = 0;
  switch (open_regular_for_reading(file, fd, error)) {
    case read_open::regular: break;
    case read_open::missing: return ENOENT;
    case read_open::not_regular: return kNotRegularFile;
    case read_open::failed: return error;
  }
  std::FILE* in = ::fdopen(fd, "r");
  if (in == nullptr) {
    error = errno;
    ::close(fd);
    return error;
  }
  std::deque<std::string> latest;
  char* raw = nullptr;
  std::size_t capacity = 0;
  ssize_t length = 0;
  event_record event;
  while ((length = ::getline(&raw, &capacity, in)) >= 0) {
    std::string_view line(raw, static_cast<std::size_t>(length));
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!parse_event_line(line, event) || !event_selected(event, which)) continue;
    latest.push_back(event_display_line(event));
    if (latest.size() > count) latest.pop_front();
  }
  error = std::ferror(in) ? errno : 0;
  std::free(raw);
  std::fclose(in);
  if (error != 0) return error;
  lines.assign(latest.begin(), latest.end());
  return 0;
}

std::vector<std::string> journal_command(const event_selection& which, std::size_t count) {
  std::vector<std::string> argv{"journalctl", "--no-pager", "--quiet",
                                "--output=short-iso-precise", "--lines=" + std::to_string(count)};
  for (const char* source : kSources) argv.push_back(std::string("--identifier=") + source);
  if (!which.every_line) {
    long long since = 0;
    for (const auto& run : which.runs) {
      long long s = epoch_seconds(run.started);
      if (since == 0 || (s != 0 && s < since)) since = s;
      argv.push_back("_PID=" + std::to_string(run.pid));
    }
    if (since != 0) argv.push_back("--since=@" + std::to_string(since));
  }
  return argv;
}

namespace {

// Runs journalctl with its output on `out`; its exit status, or -1 when it cannot run.
int run_journal(const std::vector<std::string>& command, std::FILE* out) {
  std::fflush(out);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ::fileno(out), STDOUT_FILENO);
  std::vector<std::string> words = command;
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int err = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int show_event_lines(const event_selection& which, std::size_t count, std::FILE* out,
                     const std::string& indent) {
  const event_destination where = event_log_destination();
  if (where.syslog) {
    if (which.runs.empty() && !which.every_line) return 0;
    if (run_journal(journal_command(which, count), out) != 0) {
      std::fprintf(stderr, "zubsc: events go to syslog, and journalctl could not show them\n");
      return kEventLogUnreadable;
    }
    return -1;
  }
  std::vector<std::string> lines;
  if (int err = latest_event_lines(where.file, which, count, lines); err != 0) {
    // A log that does not exist yet holds no events; one that cannot be read says why.
    if (err == ENOENT) return 0;
    std::fprintf(stderr, "zubsc: cannot read the event log %s: %s\n", where.file.c_str(),
                 err == kNotRegularFile ? "it is not a regular file" : std::strerror(err));
    return kEventLogUnreadable;
  }
  for (const auto& line : lines) std::fprintf(out, "%s%s\n", indent.c_str(), line.c_str());
  return static_cast<int>(lines.size());
}

}  // namespace zub
