// A window of two panes with a bar between them that the user drags to share the space. The
// share is a ratio that survives resizing: 1 shows only the first pane, 0 only the second.
// A drag shows a band while it goes on and sets the ratio where the button is released.
#pragma once

#include <QSplitter>

namespace zub {

class TSplitterWnd : public QSplitter {
  Q_OBJECT

 public:
  TSplitterWnd(Qt::Orientation orientation, QWidget* parent);

  // Makes the two windows the panes (the windows held so far are deleted).
  void SetPanes(QWidget* first, QWidget* second);

  // Ignored unless 0 <= ratio <= 1; otherwise lays the panes out anew.
  void SetSplitRatio(double ratio);
  double GetSplitRatio() const { return ratio_; }

  static constexpr int bar_thickness = 6;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Layout();
  void EndDrag(int position);
  int extent() const;

  double ratio_ = 0.5;
};

}  // namespace zub
