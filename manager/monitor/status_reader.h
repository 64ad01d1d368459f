// The session monitor's reader: reads the status pipes of the running sessions of one
// computer on a thread of its own and hands all their rows over at the end.
//
// Every wait is bounded (pipe_read_limits): a busy pipe is waited for in at most three rounds
// of 2000 ms, and an agent that connects and never writes holds a read for at most 5 seconds.
// Another computer's pipes are all read there at once, in one call (of five pipes at most),
// within the remote layer's 5-second limit for the whole call. The stop flag is looked at
// before every session and while every wait lasts; a stopped reader still hands over the rows
// it has.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "manager/monitor/status_rows.h"
#include "platform/namedpipe.h"

namespace zub {

// The pipe of a session on a computer: "\\<computer>\pipe\<session>" ("\\.\pipe\web" here).
std::string status_pipe_name(const std::string& computer, const std::string& session);

// One poll, on the calling thread: the rows of every session of the running list (element 0
// the computer, then the session names), in the order of the sessions. A pipe that does not open
// gives no rows; a read that fails part way gives the whole lines read until then.
status_rows read_running_sessions(const std::vector<std::string>& running_list,
                                  const pipe_read_limits& limits, const std::atomic<bool>& stop);

class status_reader {
 public:
  // Gets the rows on the reader thread; the owner takes them to its own thread from there.
  using deliver_rows = std::function<void(status_rows)>;

  explicit status_reader(pipe_read_limits limits = {}) : limits_(limits) {}
  // Stops the thread and waits for it (its waits end within a look at the stop flag).
  ~status_reader();
  status_reader(const status_reader&) = delete;
  status_reader& operator=(const status_reader&) = delete;

  // Starts a thread that reads the running list's pipes and gives their rows to `deliver`.
  // A thread of an earlier poll is waited for first. False when no thread could be started.
  bool start(std::vector<std::string> running_list, deliver_rows deliver);

  // Sets the stop flag for good: a thread under way ends at its next look at it.
  void stop() { stop_ = true; }
  bool stopped() const { return stop_; }

 private:
  pipe_read_limits limits_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zub
