// The session monitor: the main window's downend on the service control back end (srv) of
// the computer it looks at, starting with this one.
#pragma once

#include "manager/downend.h"
#include "manager/svcctl.h"

namespace zub {

class mdownend : public downend {
 public:
  mdownend();

  void refresh_services() override;
  int is_running(const std::string& session) const override;
  int is_installed(const std::string& session) const override;
  int set_computer(const std::string& computer) override;
  std::string computer() const override;
  void set_sessions(const std::vector<std::string>& sessions) override;

 private:
  srv srv_;
};

}  // namespace zub
