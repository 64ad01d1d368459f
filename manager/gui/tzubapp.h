// The manager as an application: the splash window, the frame around the main window, and
// the start-up steps (show the frame with its stored layout, fill the tree, restore the split
// ratio, open the file the command line named).
#pragma once

#include <QPointer>
#include <QSplashScreen>

#include <memory>
#include <string>

#include "manager/gui/tsdidecframe.h"

namespace zub {

class TzubApp {
 public:
  // `startup_path`: the file named with -f (empty for none).
  TzubApp(std::string startup_path, std::string program_path);
  ~TzubApp();

  // Builds the splash window (only without a start-up file), the main window and the frame.
  void InitMainWindow();
  // Shows the frame, fills the tree, restores the split ratio and opens the start-up file.
  void InitInstance();

  TSDIDecFrame* frame() const { return frame_.get(); }
  QSplashScreen* splash() const { return splash_.data(); }

 private:
  std::string startup_path_;
  std::string program_path_;
  std::unique_ptr<TSDIDecFrame> frame_;
  QPointer<QSplashScreen> splash_;
};

}  // namespace zub
