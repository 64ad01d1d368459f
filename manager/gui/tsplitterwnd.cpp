/*
 * Keeps the split as a ratio and works out the pane sizes from it: new panes, a new ratio, a
 * finished drag and a resize all end in Layout.
 */
#include "manager/gui/tsplitterwnd.h"

#include "manager/core/window_utils.h"

namespace zub {

TSplitterWnd::TSplitterWnd(Qt::Orientation orientation, QWidget* parent)
    : QSplitter(orientation, parent) {
  setHandleWidth(bar_thickness);
  setOpaqueResize(false);  // a band while dragging; the ratio changes when it ends
  setChildrenCollapsible(true);
  connect(this, &QSplitter::splitterMoved, this, [this](int position, int) { EndDrag(position); });
}

// Deleting a pane takes it out of the splitter, so widget(0) is another one each round.
void TSplitterWnd::SetPanes(QWidget* first, QWidget* second) {
  while (count() > 0) delete widget(0);
  addWidget(first);
  addWidget(second);
  Layout();
}

void TSplitterWnd::SetSplitRatio(double ratio) {
  if (!acceptable_split_ratio(ratio)) return;
  ratio_ = ratio;
  Layout();
}

int TSplitterWnd::extent() const {
  return orientation() == Qt::Vertical ? height() : width();
}

void TSplitterWnd::Layout() {
  if (count() < 2) return;
  const int total = extent();
  const int first = splitter_bar_position(ratio_, total, bar_thickness);
  // In a very small window the rest could go negative: total 4 and first 0 give 4 - 0 - 6 = -2,
  // held at 0.
  setSizes({first, std::max(0, total - first - bar_thickness)});
}

void TSplitterWnd::EndDrag(int position) {
  ratio_ = splitter_ratio_from_band(position, extent(), bar_thickness);
  Layout();
}

void TSplitterWnd::resizeEvent(QResizeEvent* event) {
  QSplitter::resizeEvent(event);
  Layout();
}

}  // namespace zub
