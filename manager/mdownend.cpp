/*
 * Answers questions about the sessions' services from srv_, which holds the session list and the
 * states; a change of computer or sessions goes to the same object.
 */
#include "manager/mdownend.h"

namespace zub {

mdownend::mdownend() { set_computer("."); }

void mdownend::refresh_services() { srv_.refresh(); }

int mdownend::is_running(const std::string& session) const {
  return srv_.state(session.c_str()) == srv_entry::running ? 1 : 0;
}

int mdownend::is_installed(const std::string& session) const {
  return srv_.state(session.c_str()) == srv_entry::installed ? 1 : 0;
}

int mdownend::set_computer(const std::string& computer) {
  return srv_.set_computer(computer.c_str());
}

std::string mdownend::computer() const { return srv_.computer(); }

void mdownend::set_sessions(const std::vector<std::string>& sessions) {
  // The list is emptied first, so sessions of an earlier call drop out.
  srv_.clear();
  for (const std::string& session : sessions) srv_.add(session.c_str());
}

}  // namespace zub
