// The main window's back end for everything that concerns the agent services: which sessions'
// services are installed or running on the computer the manager looks at. The main window
// holds it through this interface and never talks to the service control itself; the base
// answers "nothing known" for every question.
#pragma once

#include <string>
#include <vector>

namespace zub {

class downend {
 public:
  virtual ~downend() = default;

  // Called before a configuration is replaced or closed, and when the main window cleans up.
  virtual void reset() {}
  // Asks for the live connections of the running sessions (the ten-second timer).
  virtual void poll() {}
  // Re-reads the state of every session's service.
  virtual void refresh_services() {}
  virtual int is_running(const std::string& /*session*/) const { return 0; }
  virtual int is_installed(const std::string& /*session*/) const { return 0; }
  // Makes another computer the one whose services are shown; 1 when it could be reached.
  virtual int set_computer(const std::string& /*computer*/) { return 0; }
  // The computer whose services are shown ("." for this one).
  virtual std::string computer() const { return {}; }
  // The sessions of the open configuration (empty when none is open).
  virtual void set_sessions(const std::vector<std::string>& /*sessions*/) {}

  // Set when the main window cleans up, just before it deletes its monitor.
  bool closing = false;
};

}  // namespace zub
