// The sessions pane of the main window: one row for each live connection of the running
// sessions, in the columns the status pipes give (connection, session, client, server, type,
// cipher, the peer's subject, seconds and bytes each way), the column widths kept per user.
#pragma once

#include <QTreeWidget>

#include "manager/core/window_state.h"
#include "manager/monitor/status_rows.h"

namespace zub {

class sessions_pane_view {
 public:
  // Sets up `pane` (owned by its widget parent) with the columns and their stored widths.
  explicit sessions_pane_view(QTreeWidget* pane);

  // The pane shows these rows in place of those it showed.
  void show_rows(const status_rows& rows);

  // The columns' widths as they are now, to be stored.
  column_widths widths() const;

 private:
  QTreeWidget* pane_;
};

}  // namespace zub
