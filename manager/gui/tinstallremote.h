// What a session's agent service needs on the computer it is installed on: the paths of the
// service program and of the configuration file there (the manager does not open them), and
// whether the configuration's password is stored for the service and whether it starts at
// boot. The program path entered last stays for the next run of the dialog in this run of the
// program; the configuration path starts as the open file's, and the two choices are those of
// the last install only when it was of the same file on the same computer (a password stored
// for one file is no choice made for another).
#pragma once

#include <functional>
#include <string>

#include "manager/gui/zubdialog.h"
#include "ui_tinstallremote.h"

namespace zub {

struct TinstallremoteXfer {
  std::string config;   // the configuration file's path on the target computer
  std::string program;  // the service program's path there
  bool store_password = false;
  bool start_automatically = false;
  // The computer and the open file of the install these values were entered for.
  std::string computer;
  std::string open_file;
};

class Tinstallremote : public zubdialog {
  Q_OBJECT

 public:
  // For the services of `computer` (this one for "." or the empty name), which the title
  // names when it is another one, while `open_file` is the open configuration's path.
  explicit Tinstallremote(QWidget* parent, const std::string& computer = ".",
                          const std::string& open_file = {});

  // Asked on OK about values that passed the dialog's own checks: why the service would not
  // work (the dialog then stays open and says so), or the empty text.
  void check_with(std::function<std::string(const TinstallremoteXfer&)> check) {
    check_ = std::move(check);
  }

  void accept() override;
  const TinstallremoteXfer& GetData() const;

 private:
  std::function<std::string(const TinstallremoteXfer&)> check_;
  std::string computer_;
  std::string open_file_;
  Ui::Tinstallremote ui_;
};

}  // namespace zub
