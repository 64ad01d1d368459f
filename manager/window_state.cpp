/*
 * Keeps the frame's layout, the splitter ratio and the session column widths as DWORD values under
 * one registry key of the current user. The readers treat a negative result of ReadDword as no
 * stored value and fall back: to visible bars, no placement, no ratio or the default widths.
 */
#include "manager/window_state.h"

#include <cstdint>
#include <string>

#include "manager/treg.h"

namespace zub {

namespace {

std::string column_value(int index) { return "Column" + std::to_string(index + 1); }

}  // namespace

frame_state read_frame_state() {
  Treg reg(HKEY_CURRENT_USER, window_state_key);
  frame_state state;
  // A missing value is negative and so counts as shown; only a stored 0 hides the bar.
  state.toolbar = reg.ReadDword("Toolbar") != 0;
  state.statusbar = reg.ReadDword("Statusbar") != 0;
  const std::int64_t mode = reg.ReadDword("WindowMode");
  // Without a mode the placement is not looked at either.
  if (mode < 0) return state;
  state.mode = mode == WINDOW_MINIMIZED || mode == WINDOW_MAXIMIZED ? static_cast<int>(mode)
                                                                    : WINDOW_NORMAL;
  const std::int64_t x = reg.ReadDword("WindowX"), y = reg.ReadDword("WindowY"),
                     w = reg.ReadDword("WindowW"), h = reg.ReadDword("WindowH");
  // The 32-bit words arrive widened to 64 bits, so -8, stored as 4294967288, passes this test and
  // the cast below turns it into -8 again.
  if (x >= 0 && y >= 0 && w >= 0 && h >= 0) {
    // Stored as 32-bit words: a left or top edge left of or above the screen comes back
    // negative.
    state.placement = screen_rect{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                  static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
  }
  return state;
}

void write_frame_state(int mode, const screen_rect& normal_placement, bool toolbar,
                       bool statusbar) {
  Treg reg(HKEY_CURRENT_USER, window_state_key);
  reg.WriteDword("WindowMode", static_cast<std::uint32_t>(mode));
  reg.WriteDword("WindowX", static_cast<std::uint32_t>(normal_placement.x));
  reg.WriteDword("WindowY", static_cast<std::uint32_t>(normal_placement.y));
  reg.WriteDword("WindowW", static_cast<std::uint32_t>(normal_placement.w));
  reg.WriteDword("WindowH", static_cast<std::uint32_t>(normal_placement.h));
  reg.WriteDword("Toolbar", toolbar ? 1 : 0);
  reg.WriteDword("Statusbar", statusbar ? 1 : 0);
}

std::optional<double> read_split_ratio() {
  Treg reg(HKEY_CURRENT_USER, window_state_key);
  const std::int64_t value = reg.ReadDword("SplitRatio");
  if (value < 0) return std::nullopt;
  return static_cast<double>(value) * 0.001;
}

void write_split_ratio(double ratio) {
  Treg reg(HKEY_CURRENT_USER, window_state_key);
  // Thousandths, cut off: 0.3337 is stored as 333 and read back as 0.333. The step through a
  // signed integer avoids converting a negative double straight to unsigned, which C++ leaves
  // undefined.
  reg.WriteDword("SplitRatio", static_cast<std::uint32_t>(static_cast<std::int64_t>(ratio * 1000)));
}

column_widths read_column_widths() {
  Treg reg(HKEY_CURRENT_USER, window_state_key);
  column_widths widths{};
  for (int i = 0; i < session_columns; ++i) {
    const std::int64_t value = reg.ReadDword(column_value(i).c_str());
    // One missing width discards those already read, so stored and default widths are never mixed.
    if (value < 0) return default_column_widths;
    widths[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(value);
  }
  return widths;
}

void write_column_widths(const column_widths& widths) {
  Treg reg(HKEY_CURRENT_USER, window_state_key);
  for (int i = 0; i < session_columns; ++i)
    reg.WriteDword(column_value(i).c_str(),
                   static_cast<std::uint32_t>(widths[static_cast<std::size_t>(i)]));
}

}  // namespace zub
