/*
 * Reads the status pipes on a worker thread: the running list and the callback move into the
 * thread, which parses each answer into rows and calls back once, while an atomic flag shared with
 * the owner ends it early.
 */
#include "manager/monitor/status_reader.h"

#include <system_error>

namespace zub {

std::string status_pipe_name(const std::string& computer, const std::string& session) {
  return "\\\\" + computer + "\\pipe\\" + session;
}

status_rows read_running_sessions(const std::vector<std::string>& running_list,
                                  const pipe_read_limits& limits, const std::atomic<bool>& stop) {
  status_rows rows;
  // Guards front() and begin() + 1 below, both undefined on an empty list.
  if (running_list.empty()) return rows;
  const std::vector<std::string> sessions(running_list.begin() + 1, running_list.end());
  // What was read before a failure still counts; only whole lines make rows.
  for (const pipe_answer& answer : pipes_read_all(running_list.front(), sessions, limits, &stop)) {
    append_status_rows(answer.text, rows);
  }
  return rows;
}

status_reader::~status_reader() {
  stop();
  if (thread_.joinable()) thread_.join();
}

bool status_reader::start(std::vector<std::string> running_list, deliver_rows deliver) {
  // Assigning over a joinable std::thread would terminate the program. The stop flag is not set
  // here, so the caller waits out the earlier poll, its deliver call included.
  if (thread_.joinable()) thread_.join();
  try {
    thread_ = std::thread([this, list = std::move(running_list), deliver = std::move(deliver)] {
      deliver(read_running_sessions(list, limits_, stop_));
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace zub
