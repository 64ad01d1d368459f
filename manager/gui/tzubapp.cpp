#include "manager/gui/tzubapp.h"

#include <QTimer>

#include "manager/gui/mgr_icons.h"

namespace zub {

namespace {

constexpr int splash_time_ms = 3000;

}  // namespace

TzubApp::TzubApp(std::string startup_path, std::string program_path)
    : startup_path_(std::move(startup_path)), program_path_(std::move(program_path)) {}

TzubApp::~TzubApp() { delete splash_.data(); }

void TzubApp::InitMainWindow() {
  if (startup_path_.empty()) {
    // Closes at the first click or after three seconds.
    splash_ = new QSplashScreen(splash_picture());
    splash_->setObjectName("splash");
    splash_->show();
    QTimer::singleShot(splash_time_ms, splash_.data(), &QSplashScreen::close);
  }
  frame_ = std::make_unique<TSDIDecFrame>(new TzubWindow, program_path_);
}

void TzubApp::InitInstance() {
  frame_->show_with_stored_state();
  TzubWindow* window = frame_->window_client();
  window->BuildTree();
  window->RestoreLayout();
  window->UpdateTitle();
  if (!startup_path_.empty()) {
    // Once the frame shows: the password dialog comes up over it.
    const std::string path = startup_path_;
    QTimer::singleShot(0, window, [window, path] { window->OpenConfigFile(path); });
  }
}

}  // namespace zub
