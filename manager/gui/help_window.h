// The manager's help window: one page of the help folder at a time, with its links.
#pragma once

#include <QWidget>

#include <string>

class QTextBrowser;

namespace zub {

class help_window : public QWidget {
  Q_OBJECT

 public:
  explicit help_window(QWidget* owner);

  // Shows "<file>[#anchor]"; false when the file does not exist.
  bool show_page(const std::string& page);
  // The page shown, as "<file>[#anchor]".
  std::string page() const;

 private:
  QTextBrowser* browser_;
};

}  // namespace zub
