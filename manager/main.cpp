// zubmgr: the GUI manager. Edits configuration files through the same command layer as czub.

#include <QApplication>

#include "manager/core/startup_args.h"
#include "manager/core/window_texts.h"
#include "manager/gui/tzubapp.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(zub::application_name);
  QApplication::setApplicationVersion(ZUB_VERSION);
  zub::TzubApp manager(zub::startup_path(argc, argv),
                       QApplication::applicationFilePath().toStdString());
  manager.InitMainWindow();
  manager.InitInstance();
  return QApplication::exec();
}
