// What a session's agent service needs on the computer it is installed on: the paths of the
// service program and of the configuration file there (the manager does not open them), and
// whether the configuration's password is stored for the service and whether it starts at
// boot. The values entered last stay for the next run of the dialog in this run of the program.
#pragma once

#include <string>

#include "manager/zubdialog.h"
#include "ui_tinstallremote.h"

namespace zub {

struct TinstallremoteXfer {
  std::string config;   // the configuration file's path on the target computer
  std::string program;  // the service program's path there
  bool store_password = false;
  bool start_automatically = false;
};

class Tinstallremote : public zubdialog {
  Q_OBJECT

 public:
  // For the services of `computer` (this one for "." or the empty name), which the title
  // names when it is another one.
  explicit Tinstallremote(QWidget* parent, const std::string& computer = ".");

  void accept() override;
  const TinstallremoteXfer& GetData() const;

 private:
  Ui::Tinstallremote ui_;
};

}  // namespace zub
