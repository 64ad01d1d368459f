#include "manager/gui/help_window.h"

#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace zub {

help_window::help_window(QWidget* owner) : QWidget(owner, Qt::Window) {
  setObjectName("helpWindow");
  setWindowTitle("ZUB Help");
  browser_ = new QTextBrowser(this);
  browser_->setObjectName("helpBrowser");
  browser_->setOpenExternalLinks(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  resize(640, 560);
}

bool help_window::show_page(const std::string& page) {
  const std::size_t hash = page.find('#');
  // Without a '#', hash is npos and substr() takes the whole text as the file.
  const QString file = QString::fromStdString(page.substr(0, hash));
  // Checked before setSource(), so a missing file leaves the page shown before in place.
  if (!QFileInfo(file).isFile()) return false;
  QUrl url = QUrl::fromLocalFile(file);
  if (hash != std::string::npos) url.setFragment(QString::fromStdString(page.substr(hash + 1)));
  browser_->setSource(url);
  return true;
}

std::string help_window::page() const {
  const QUrl url = browser_->source();
  std::string page = url.toLocalFile().toStdString();
  if (url.hasFragment()) page += "#" + url.fragment().toStdString();
  return page;
}

}  // namespace zub
