/*
 * Fills a QTreeWidget used as a flat table. The constructor sets up titles, alignment and stored
 * widths once; show_rows() then replaces the rows and leaves the columns alone, so widths()
 * reports what the user has made of them.
 */
#include "manager/gui/sessions_pane_view.h"

namespace zub {

sessions_pane_view::sessions_pane_view(QTreeWidget* pane) : pane_(pane) {
  pane_->setObjectName("id102");
  pane_->setRootIsDecorated(false);
  pane_->setFrameShape(QFrame::NoFrame);
  pane_->setColumnCount(session_columns);
  QStringList titles;
  for (const char* title : session_column_titles) titles << title;
  pane_->setHeaderLabels(titles);
  for (int column = first_number_column; column < session_columns; ++column)
    pane_->headerItem()->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
  const column_widths widths = read_column_widths();
  for (int column = 0; column < session_columns; ++column)
    pane_->setColumnWidth(column, widths[static_cast<std::size_t>(column)]);
}

void sessions_pane_view::show_rows(const status_rows& rows) {
  // Updates stay off until the new rows are in, so the pane does not flicker through an empty
  // state.
  pane_->setUpdatesEnabled(false);
  // Deletes the old items, and with them the selection; no item pointer may be kept across this
  // call.
  pane_->clear();
  QList<QTreeWidgetItem*> items;
  for (const status_row& row : rows) {
    auto* item = new QTreeWidgetItem;
    // The first column's text is made from the whole row, which is why the loop below starts at 1.
    item->setText(0, QString::fromStdString(pane_item_text(row)));
    for (int column = 1; column < session_columns; ++column) {
      item->setText(column, QString::fromStdString(row[static_cast<std::size_t>(column)]));
      if (column >= first_number_column)
        item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
    }
    // A narrow column cuts its text: the whole of it shows over the cell.
    for (int column = 0; column < session_columns; ++column)
      item->setToolTip(column, item->text(column));
    items << item;
  }
  pane_->addTopLevelItems(items);
  pane_->setUpdatesEnabled(true);
}

column_widths sessions_pane_view::widths() const {
  column_widths widths{};
  for (int column = 0; column < session_columns; ++column)
    widths[static_cast<std::size_t>(column)] = pane_->columnWidth(column);
  return widths;
}

}  // namespace zub
