#include "manager/window_utils.h"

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
  if (window.x + window.w > screen_width) window.x = screen_width - window.w;
  if (window.y + window.h > screen_height) window.y = screen_height - window.h;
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
  return static_cast<double>(band_top) / height;
}

bool acceptable_split_ratio(double ratio) {
  return !std::isnan(ratio) && ratio >= 0.0 && ratio <= 1.0;
}

}  // namespace zub
