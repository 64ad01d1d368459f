// zubmgr: the GUI manager. Edits configuration files through the same command layer as czub.

#include <QApplication>

#include "manager/core/startup_args.h"
#include "manager/core/window_texts.h"
#include "manager/gui/tzubapp.h"

#include <cstdio>

int main(int argc, char** argv) {
  if (zub::answered_help_or_version(argc, argv)) return std::fflush(stdout) == 0 ? 0 : 1;
  QApplication application(argc, argv);
  QApplication::setApplicationName(zub::application_name);
  QApplication::setApplicationVersion(ZUB_VERSION);
  zub::TzubApp manager(zub::startup_path(argc, argv),
                       QApplication::applicationFilePath().toStdString());
  manager.InitMainWindow();
  manager.InitInstance();
  return QApplication::exec();
}
