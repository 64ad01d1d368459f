// The rows of the sessions pane: one per line of a status pipe's text, ten fields each (id,
// session, client, server, type, cipher, peer subject, seconds, bytes in, bytes out).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zub {

inline constexpr std::size_t kStatusFields = 10;
// The longest text of a pane item (the row's first field is cut to it).
inline constexpr std::size_t kPaneItemTextMax = 199;

using status_row = std::array<std::string, kStatusFields>;
using status_rows = std::vector<status_row>;

// One line (without its LF) split at TABs: the text before the first TAB is the first field,
// and so on; fields the line does not supply stay empty, and what follows the ninth TAB,
// further TABs included, is the tenth field.
status_row parse_status_line(std::string_view line);

// Appends a row for every whole line of a pipe's text, in order; text after the last LF is an
// unfinished line and gives no row.
void append_status_rows(std::string_view text, status_rows& rows);

// The rows as the sessions pane lists them, top first: the reverse of the order read, so the
// last line of the last session comes first.
status_rows pane_order(status_rows rows);

// The text of a row's pane item: its first field, cut to kPaneItemTextMax characters.
std::string pane_item_text(const status_row& row);

}  // namespace zub
