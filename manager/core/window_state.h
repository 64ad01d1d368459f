// The manager's window layout between runs: REG_DWORD values under HKEY_CURRENT_USER
// "Software\Korvanta\ZUBMGR", each read and written through a Treg that lives for one
// operation. Nothing else of the manager is stored there.
//
//   WindowMode                 0 minimized, 1 maximized, 2 neither
//   WindowX/Y/W/H              the frame's last normal placement, also when it closed
//                              maximized (un-maximizing returns to it)
//   Toolbar, Statusbar         1 shown, 0 hidden
//   SplitRatio                 the panes' split ratio times 1000, truncated
//   Column1 .. Column10        the sessions pane's column widths, in column order
#pragma once

#include <array>
#include <optional>

#include "manager/core/window_utils.h"

namespace zub {

inline constexpr const char window_state_key[] = "Software\\Korvanta\\ZUBMGR";

enum window_mode : int { WINDOW_MINIMIZED = 0, WINDOW_MAXIMIZED = 1, WINDOW_NORMAL = 2 };

inline constexpr int session_columns = 10;
using column_widths = std::array<int, session_columns>;

// The sessions pane's column titles; the columns from the duration on hold numbers, which
// are aligned to the right.
inline constexpr std::array<const char*, session_columns> session_column_titles = {
    "SesId", "Session", "Client", "Server", "Type", "Cipher", "Client name", "Duration",
    "Bytes in", "Bytes out"};
inline constexpr int first_number_column = 7;

// The sessions pane's widths when not all ten are stored: all ten columns within the frame's
// first size (720 pixels), so the duration and the byte counts are in sight.
inline constexpr column_widths default_column_widths = {36, 64, 96, 96, 56,
                                                         80, 88, 60, 60, 60};

// What the frame starts with. Absent values leave the platform's choice.
struct frame_state {
  std::optional<int> mode;                // WINDOW_*, when "WindowMode" is stored
  std::optional<screen_rect> placement;   // when all four are stored
  bool toolbar = true;                    // hidden only for a stored 0
  bool statusbar = true;
};

frame_state read_frame_state();

// Written when the frame closes.
void write_frame_state(int mode, const screen_rect& normal_placement, bool toolbar,
                       bool statusbar);

// The stored ratio (value x 0.001), or none; the splitter ignores one outside 0..1.
std::optional<double> read_split_ratio();
void write_split_ratio(double ratio);

// The stored widths when all ten are stored, else the defaults.
column_widths read_column_widths();
void write_column_widths(const column_widths& widths);

}  // namespace zub
