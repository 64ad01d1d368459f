/*
 * Turns pipe text into fixed-width rows, cutting first at LFs and then at TABs, and prepares those
 * rows for display.
 */
#include "manager/monitor/status_rows.h"

#include <algorithm>

namespace zub {

status_row parse_status_line(std::string_view line) {
  status_row row;
  // Runs at most nine times, keeping the last field for the remainder. "a\tb" sets field 0 to "a",
  // then finds no TAB and returns with "b" in field 1.
  for (std::size_t field = 0; field + 1 < kStatusFields; ++field) {
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) {
      row[field] = std::string(line);
      return row;
    }
    row[field] = std::string(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  row[kStatusFields - 1] = std::string(line);
  return row;
}

void append_status_rows(std::string_view text, status_rows& rows) {
  for (auto nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n')) {
    rows.push_back(parse_status_line(text.substr(0, nl)));
    text.remove_prefix(nl + 1);
  }
}

status_rows pane_order(status_rows rows) {
  std::reverse(rows.begin(), rows.end());
  return rows;
}

std::string pane_item_text(const status_row& row) {
  return row[0].substr(0, kPaneItemTextMax);
}

}  // namespace zub
