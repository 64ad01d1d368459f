// Small rules the manager's windows share that need no window: line ends of texts shown in
// multi-line fields, the object-name character check, where a dialog goes on the screen, and
// the arithmetic of the two-pane splitter.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zub {

// Every line end becomes `eol`: each CR LF and each LF CR pair, and each lone CR or LF, is
// replaced by one `eol`; all other characters stay as they are, in order. The Qt text fields
// take LF ("\n"); CR LF is the line end of the texts the manager writes for others.
std::string normalise_line_ends(std::string_view text, std::string_view eol = "\n");

// True when every character is an ASCII letter, a digit or "_"; the empty text passes (the
// dialogs test emptiness on their own).
bool IsValidObjectName(std::string_view name);

struct screen_rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const screen_rect&) const = default;
};

// The window moved so that its left and top edges are on the screen and, where it fits, its
// right and bottom edges too (a window larger than the screen keeps its left and top edges at
// the screen's size minus its own, which may be negative). The size does not change.
screen_rect KeepWindowOnScreen(screen_rect window, int screen_width, int screen_height);

// Where a window stored in an earlier run goes on the screens there are now: where it was
// when a part large enough to take with the mouse (min_visible_w x min_visible_h, or all of a
// smaller window) lies on one screen; else moved onto the screen nearest to it, shrunk to
// that screen where it is larger, and kept whole on it. Without screens it stays.
inline constexpr int min_visible_w = 64;
inline constexpr int min_visible_h = 32;
screen_rect PlaceOnScreens(screen_rect window, const std::vector<screen_rect>& screens);

// The window centred over its parent (over the desktop when there is no parent or it is
// minimized), each halving rounded towards zero, then kept on the screen.
screen_rect CenterWindow(screen_rect window, std::optional<screen_rect> parent,
                         screen_rect desktop);

// The splitter's bar, `thickness` pixels high, in a splitter `height` pixels high: ratio 1
// puts it at the bottom (only the upper pane shows), 0 at the top (only the lower pane),
// anything between at height x ratio, truncated.
int splitter_bar_position(double ratio, int height, int thickness);

// The ratio a drag leaves when it ends with the bar's top at `band_top`: 0 at the top, 1 at
// the bottom (height - thickness), else band_top / height.
double splitter_ratio_from_band(int band_top, int height, int thickness);

// Whether a ratio may be set: 0 <= ratio <= 1 (not a number is not).
bool acceptable_split_ratio(double ratio);

}  // namespace zub
