// The splitter whose panes lie one above the other.
#pragma once

#include "manager/gui/tsplitterwnd.h"

namespace zub {

class TVertSplitterWnd : public TSplitterWnd {
  Q_OBJECT

 public:
  explicit TVertSplitterWnd(QWidget* parent = nullptr) : TSplitterWnd(Qt::Vertical, parent) {}
};

}  // namespace zub
