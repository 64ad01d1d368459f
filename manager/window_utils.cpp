/*
 * Holds text and geometry helpers that work only on their arguments. PlaceOnScreens judges a
 * window by its overlap with each screen and moves it to the nearest one if none shows enough of
 * it; CenterWindow relies on KeepWindowOnScreen for its last step; the two splitter functions
 * convert between a ratio and a bar position.
 */
#include "manager/window_utils.h"

#include <algorithm>
#include <cmath>

namespace zub {

std::string normalise_line_ends(std::string_view text, std::string_view eol) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      out += c;
      continue;
    }
    out += eol;
    // A CR LF or LF CR pair is one line end.
    if (i + 1 < text.size()) {
      const char next = text[i + 1];
      // Only two different characters pair up: "\r\n\n" gives two line ends, and so does "\n\n".
      if ((next == '\r' || next == '\n') && next != c) ++i;
    }
  }
  return out;
}

bool IsValidObjectName(std::string_view name) {
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_';
    if (!ok) return false;
  }
  return true;
}

screen_rect KeepWindowOnScreen(screen_rect window, int screen_width, int screen_height) {
  if (window.x < 0) window.x = 0;
  if (window.y < 0) window.y = 0;
  // Run after the left and top tests, so for a window wider than the screen the right edge wins:
  // 1000 on 800 gives x = -200.
  if (window.x + window.w > screen_width) window.x = screen_width - window.w;
  if (window.y + window.h > screen_height) window.y = screen_height - window.h;
  return window;
}

namespace {

int overlap(int a, int a_len, int b, int b_len) {
  return std::max(0, std::min(a + a_len, b + b_len) - std::max(a, b));
}

// The squared distance from the window's centre to the nearest point of the screen.
long long distance_to(const screen_rect& window, const screen_rect& screen) {
  const long long cx = window.x + window.w / 2, cy = window.y + window.h / 2;
  const long long nx = std::clamp<long long>(cx, screen.x, screen.x + screen.w);
  const long long ny = std::clamp<long long>(cy, screen.y, screen.y + screen.h);
  return (cx - nx) * (cx - nx) + (cy - ny) * (cy - ny);
}

}  // namespace

screen_rect PlaceOnScreens(screen_rect window, const std::vector<screen_rect>& screens) {
  if (screens.empty()) return window;
  const int need_w = std::min(min_visible_w, window.w), need_h = std::min(min_visible_h, window.h);
  for (const screen_rect& screen : screens) {
    // With x 2000 and w 800 on a screen from 0 to 1920 the overlap is max(0, 1920 - 2000) = 0,
    // below 64; if that screen is the nearest, the window ends at x 1120.
    if (overlap(window.x, window.w, screen.x, screen.w) >= need_w &&
        overlap(window.y, window.h, screen.y, screen.h) >= need_h)
      return window;
  }
  const screen_rect* nearest = &screens.front();
  for (const screen_rect& screen : screens)
    if (distance_to(window, screen) < distance_to(window, *nearest)) nearest = &screen;
  // Shrunk first: std::clamp needs an upper bound that is not below the lower one.
  window.w = std::min(window.w, nearest->w);
  window.h = std::min(window.h, nearest->h);
  window.x = std::clamp(window.x, nearest->x, nearest->x + nearest->w - window.w);
  window.y = std::clamp(window.y, nearest->y, nearest->y + nearest->h - window.h);
  return window;
}

screen_rect CenterWindow(screen_rect window, std::optional<screen_rect> parent,
                         screen_rect desktop) {
  const screen_rect over = parent ? *parent : desktop;
  window.x = over.x + (over.w - window.w) / 2;
  window.y = over.y + (over.h - window.h) / 2;
  return KeepWindowOnScreen(window, desktop.w, desktop.h);
}

int splitter_bar_position(double ratio, int height, int thickness) {
  if (ratio == 1.0) return height - thickness;
  if (ratio != 0.0) return static_cast<int>(height * ratio);
  return 0;
}

double splitter_ratio_from_band(int band_top, int height, int thickness) {
  if (band_top <= 0) return 0.0;
  if (band_top >= height - thickness) return 1.0;
  // Reached only with 0 < band_top < height - thickness, so with a thickness of 0 or more the
  // height is positive. At height 400, 100 gives 0.25, which splitter_bar_position turns back into
  // 100.
  return static_cast<double>(band_top) / height;
}

bool acceptable_split_ratio(double ratio) {
  return !std::isnan(ratio) && ratio >= 0.0 && ratio <= 1.0;
}

}  // namespace zub
