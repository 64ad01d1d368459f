// Where dialogs go on the screen, the splitter's arithmetic, and the window layout stored
// between runs under the current user's registry key.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <string>
#include <vector>

#include "manager/core/treg.h"
#include "manager/core/window_state.h"
#include "manager/core/window_utils.h"
#include "platform/registry.h"
#include "tests/support/param_name.h"
#include "tests/support/temp_dir.h"

namespace zub {
namespace {

// Rectangles are given as left, top, width and height. Over the parent the left edge is 100 + (401
// - 200) / 2 = 200, the odd pixel being dropped; over the desktop it is (1024 - 200) / 2 = 412.
// The last parent would give 900 + (200 - 400) / 2 = 800, but 800 + 400 passes the right edge, so
// 1024 - 400 = 624 is expected.
TEST(window_placement, centres_over_the_parent_and_stays_on_the_screen) {
  const screen_rect desktop{0, 0, 1024, 768};
  EXPECT_EQ(CenterWindow({0, 0, 200, 100}, screen_rect{100, 100, 401, 301}, desktop),
            (screen_rect{200, 200, 200, 100}));
  // No parent (or a minimized one): over the desktop.
  EXPECT_EQ(CenterWindow({0, 0, 200, 100}, std::nullopt, desktop),
            (screen_rect{412, 334, 200, 100}));
  // A parent near the edge: pulled back onto the screen.
  EXPECT_EQ(CenterWindow({0, 0, 400, 300}, screen_rect{900, 700, 200, 100}, desktop),
            (screen_rect{624, 468, 400, 300}));
  // Negative corners are raised to 0 here, whereas the oversized window below gets 1024 - 2000 =
  // -976, which puts its right edge on the screen's.
  EXPECT_EQ(KeepWindowOnScreen({-5, -9, 100, 100}, 1024, 768), (screen_rect{0, 0, 100, 100}));
  // Larger than the screen: the screen's size minus its own, which may be negative.
  EXPECT_EQ(KeepWindowOnScreen({10, 10, 2000, 1000}, 1024, 768),
            (screen_rect{-976, -232, 2000, 1000}));
}

struct restore_case {
  std::string name;
  screen_rect stored;
  screen_rect placed;
};

class restored_window : public ::testing::TestWithParam<restore_case> {};

// Two screens side by side, the right one smaller and lower.
const std::vector<screen_rect> two_screens = {{0, 0, 1920, 1080}, {1920, 200, 1280, 800}};

TEST_P(restored_window, is_where_it_was_or_on_the_nearest_screen) {
  EXPECT_EQ(PlaceOnScreens(GetParam().stored, two_screens), GetParam().placed);
}

// A window 720 wide at -600 still shows 120 pixels and stays, while at -700 it shows 20 and is
// moved. A moved window is shifted no further than needed: the second screen ends at 1920 + 1280 =
// 3200, so the left edge becomes 3200 - 720 = 2480. The size changes when it exceeds the screen,
// as in the last row, where 1600 by 900 shrinks to 1280 by 800.
INSTANTIATE_TEST_SUITE_P(
    screens, restored_window,
    ::testing::Values(
        restore_case{"on_the_first_screen", {100, 100, 720, 560}, {100, 100, 720, 560}},
        restore_case{"on_the_second_screen", {2000, 300, 720, 560}, {2000, 300, 720, 560}},
        restore_case{"across_both", {1500, 300, 720, 560}, {1500, 300, 720, 560}},
        restore_case{"partly_left_of_the_first_but_reachable", {-600, 10, 720, 560},
                     {-600, 10, 720, 560}},
        restore_case{"a_sliver_left_of_the_first", {-700, 10, 720, 560}, {0, 10, 720, 560}},
        restore_case{"far_right_of_a_screen_gone", {4000, 300, 720, 560}, {2480, 300, 720, 560}},
        restore_case{"above_the_second_screen", {2400, -900, 720, 560}, {2400, 200, 720, 560}},
        restore_case{"below_everything", {100, 5000, 720, 560}, {100, 520, 720, 560}},
        restore_case{"larger_than_the_screen_it_lands_on", {5000, 300, 1600, 900},
                     {1920, 200, 1280, 800}}),
    test::param_name{});

TEST(window_placement, without_screens_a_window_stays) {
  EXPECT_EQ(PlaceOnScreens({-5000, 0, 10, 10}, {}), (screen_rect{-5000, 0, 10, 10}));
}

// The arguments are the ratio or band position, the total height and the bar's thickness. The bar
// cannot start below 400 - 6 = 394, so a ratio of 1.0 gives 394 and not 400.
TEST(splitter, bar_position_and_ratio_from_a_drag) {
  EXPECT_EQ(splitter_bar_position(0.5, 400, 6), 200);
  EXPECT_EQ(splitter_bar_position(1.0, 400, 6), 394);  // only the upper pane
  EXPECT_EQ(splitter_bar_position(0.0, 400, 6), 0);    // only the lower pane
  EXPECT_EQ(splitter_bar_position(0.333, 400, 6), 133);
  EXPECT_EQ(splitter_ratio_from_band(-20, 400, 6), 0.0);  // dragged above the top
  EXPECT_EQ(splitter_ratio_from_band(0, 400, 6), 0.0);
  // 394 is the lowest place of the bar, so it maps to exactly 1.0 although 394 / 400 is 0.985;
  // otherwise a closed lower pane would come back slightly open.
  EXPECT_EQ(splitter_ratio_from_band(394, 400, 6), 1.0);
  EXPECT_EQ(splitter_ratio_from_band(600, 400, 6), 1.0);  // below the bottom
  EXPECT_DOUBLE_EQ(splitter_ratio_from_band(100, 400, 6), 0.25);
  EXPECT_TRUE(acceptable_split_ratio(0.0));
  EXPECT_TRUE(acceptable_split_ratio(1.0));
  EXPECT_FALSE(acceptable_split_ratio(1.5));
  EXPECT_FALSE(acceptable_split_ratio(-0.1));
  // NaN compares false with every number, so a check that merely looks for values below 0 or above
  // 1 would let it through.
  EXPECT_FALSE(acceptable_split_ratio(std::nan("")));
}

// The per-user registry lives under XDG_CONFIG_HOME: each test gets its own.
class window_state_store : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    const char* old = getenv("XDG_CONFIG_HOME");
    if (old) saved_ = old;
    // Kept apart from saved_ because a variable set to an empty string must be restored as set,
    // not removed.
    had_ = old != nullptr;
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (had_)
      setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }
  // Writes a string under a name where the code under test expects a number. ASSERT_EQ leaves this
  // helper only; the calling test goes on.
  void set_text(const char* name, const char* value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, window_state_key, KEY_ALL_ACCESS, &key), 0);
    reg_set_string(key, name, value);
    RegCloseKey(key);
  }
  test::temp_dir dir_{"zub-mgr-state"};
  std::string saved_;
  bool had_ = false;
};

TEST_F(window_state_store, a_first_run_finds_the_defaults) {
  const frame_state state = read_frame_state();
  EXPECT_FALSE(state.mode.has_value());
  EXPECT_FALSE(state.placement.has_value());
  EXPECT_TRUE(state.toolbar);
  EXPECT_TRUE(state.statusbar);
  EXPECT_FALSE(read_split_ratio().has_value());
  EXPECT_EQ(read_column_widths(), default_column_widths);
}

TEST_F(window_state_store, a_normal_window_comes_back_where_it_was) {
  write_frame_state(WINDOW_NORMAL, {-20, 30, 640, 480}, false, true);
  write_split_ratio(0.6667);
  write_column_widths({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  const frame_state state = read_frame_state();
  EXPECT_EQ(state.mode, WINDOW_NORMAL);
  EXPECT_EQ(state.placement, (screen_rect{-20, 30, 640, 480}));
  EXPECT_FALSE(state.toolbar);
  EXPECT_TRUE(state.statusbar);
  ASSERT_TRUE(read_split_ratio().has_value());
  EXPECT_DOUBLE_EQ(*read_split_ratio(), 0.666);  // stored times 1000, truncated
  EXPECT_EQ(read_column_widths(), (column_widths{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// Un-maximizing in the next run returns to the placement the window had before.
TEST_F(window_state_store, maximized_stores_the_normal_placement_to_return_to) {
  // Leaves an older placement behind, so that the next write has to replace it.
  write_frame_state(WINDOW_NORMAL, {1, 2, 3, 4}, true, true);
  write_frame_state(WINDOW_MAXIMIZED, {10, 20, 300, 200}, true, true);
  EXPECT_EQ(read_frame_state().mode, WINDOW_MAXIMIZED);
  EXPECT_EQ(read_frame_state().placement, (screen_rect{10, 20, 300, 200}));
}

TEST_F(window_state_store, values_of_the_wrong_type_or_incomplete_sets_are_ignored) {
  set_text("WindowMode", "1");
  write_column_widths({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  // Must follow write_column_widths, which would overwrite the text. One bad column discards the
  // whole set, so nine good widths still give the defaults.
  set_text("Column7", "70");
  EXPECT_FALSE(read_frame_state().mode.has_value());
  EXPECT_EQ(read_column_widths(), default_column_widths);
  Treg reg(HKEY_CURRENT_USER, window_state_key);
  EXPECT_EQ(reg.ValueType("WindowMode"), static_cast<long>(REG_SZ));
  // ReadDword answers -1 for a string value; ValueType shows that the value itself exists.
  EXPECT_EQ(reg.ReadDword("WindowMode"), -1);
  EXPECT_EQ(reg.ValueType("Nothing"), -1);
}

TEST_F(window_state_store, a_key_that_cannot_be_opened_reads_as_missing_and_refuses_writes) {
  // A file where the key's directory should be.
  test::write_file(dir_.path() + "/zub", "not a directory");
  Treg reg(HKEY_CURRENT_USER, window_state_key);
  EXPECT_FALSE(reg.is_open());
  EXPECT_EQ(reg.ReadDword("Toolbar"), -1);
  EXPECT_FALSE(reg.WriteDword("Toolbar", 1));
  EXPECT_TRUE(read_frame_state().toolbar);
}

}  // namespace
}  // namespace zub
