// The desktop icon-label colour, against a stand-in desktop (Wine has none of its own).
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "harness.h"
#include "resource.h"

#include <commctrl.h>

namespace {

using namespace e2e;

constexpr int kChooserOk = 1, kChooserCancel = 2;
constexpr int kChooserRed = 706, kChooserGreen = 707, kChooserBlue = 708;
const char kChooserTitle[] = "Color";

constexpr COLORREF kStoredColor = 0x2080E0;  // red 0xE0, green 0x80, blue 0x20

LRESULT send(HWND window, UINT message, WPARAM wparam = 0, LPARAM lparam = 0) {
  DWORD_PTR result = 0;
  SendMessageTimeoutA(window, message, wparam, lparam, SMTO_ABORTIFHUNG, 3000, &result);
  return (LRESULT)result;
}

std::string color_name(COLORREF color) {
  char text[16];
  snprintf(text, sizeof text, "0x%08lX", (unsigned long)color);
  return text;
}

class DesktopColors : public ::testing::Test {
 protected:
  void SetUp() override { box_ = make_sandbox(); }

  void TearDown() override {
    for (HWND w : process_windows(quelto_.pid(), "#32770", kChooserTitle))
      post_command(w, kChooserCancel);
    if (quelto_.bar()) quelto_.close();
    if (progman_) {
      PostMessageA(progman_, WM_CLOSE, 0, 0);
      desktop_.wait_exit(5000);
    }
  }

  // `spoil` is passed to the stand-in; with one, only its top window is waited for.
  void start_desktop(const std::string& spoil = "") {
    StartOptions options;
    options.exe = fixture_path("fake_desktop.exe");
    options.args = spoil;
    options.debugger = false;
    ASSERT_TRUE(desktop_.start(box_, options));
    ASSERT_TRUE(wait_until([&] {
      progman_ = FindWindowA("Progman", "Program Manager");
      HWND view = progman_ ? FindWindowExA(progman_, nullptr, "SHELLDLL_DefView", "") : nullptr;
      list_ = view ? FindWindowExA(view, nullptr, "SysListView32", nullptr) : nullptr;
      if (!spoil.empty()) return progman_ != nullptr && IsWindowVisible(progman_);
      return list_ != nullptr && IsWindowVisible(list_);
    }));
  }

  void start_quelto(COLORREF ci_attr = kStoredColor) {
    ASSERT_TRUE(write_file(box_.ini, settings_file(0, 200, 0, 0, 0, 1, 0x55FF55, 0x555555, ci_attr)));
    ASSERT_TRUE(quelto_.start(box_));
    ASSERT_NE(quelto_.wait_bar(), nullptr);
  }

  COLORREF text_color() { return (COLORREF)send(list_, LVM_GETTEXTCOLOR); }
  COLORREF text_back_color() { return (COLORREF)send(list_, LVM_GETTEXTBKCOLOR); }

  bool colors_become(COLORREF text, COLORREF back, int timeout_ms = 5000) {
    return wait_until([&] { return text_color() == text && text_back_color() == back; }, timeout_ms);
  }

  // Puts the stand-in back to its own colours, repainted, so the next application shows.
  void reset_colors() {
    send(list_, LVM_SETTEXTCOLOR, 0, (LPARAM)CLR_DEFAULT);
    send(list_, LVM_SETTEXTBKCOLOR, 0, (LPARAM)CLR_DEFAULT);
    InvalidateRect(list_, nullptr, TRUE);
    UpdateWindow(list_);
  }

  // The labels as they are on the screen: how many pixels carry this colour.
  size_t label_pixels(COLORREF color) { return capture(client_rect_on_screen(list_)).count(color); }

  HWND open_chooser() {
    post_command(quelto_.bar(), IDM_PICK_ICON_COLOR);
    return wait_window(quelto_.pid(), "#32770", kChooserTitle);
  }

  Sandbox box_;
  Process desktop_;
  Process quelto_;
  HWND progman_ = nullptr;
  HWND list_ = nullptr;
};

TEST_F(DesktopColors, StoredColourIsAppliedAtStartWithoutAnyAction) {
  start_desktop();
  ASSERT_EQ(text_color(), CLR_DEFAULT);
  ASSERT_EQ(label_pixels(kStoredColor), 0u);
  start_quelto();
  EXPECT_TRUE(colors_become(kStoredColor, CLR_NONE)) << color_name(text_color());
  // Redrawn at once: the labels show the colour on the screen.
  EXPECT_TRUE(wait_until([&] { return label_pixels(kStoredColor) > 20; }));
}

TEST_F(DesktopColors, SetNowReappliesTheStoredColour) {
  start_desktop();
  start_quelto();
  ASSERT_TRUE(colors_become(kStoredColor, CLR_NONE));
  // Past the first refresh tick, which applies them once more.
  Sleep(1000);
  reset_colors();
  // Nothing else puts them back while the bar just refreshes.
  Sleep(1000);
  ASSERT_EQ(text_color(), CLR_DEFAULT);
  ASSERT_EQ(label_pixels(kStoredColor), 0u);
  post_command(quelto_.bar(), IDM_SET_ICON_COLORS);
  EXPECT_TRUE(colors_become(kStoredColor, CLR_NONE)) << color_name(text_color());
  EXPECT_TRUE(wait_until([&] { return label_pixels(kStoredColor) > 20; }));
}

struct PickCase {
  const char* name;
  int red, green, blue;  // typed into the chooser
  int button;            // pressed to end it
  COLORREF applied;
  bool saved;
};

class DesktopColorPick : public DesktopColors, public ::testing::WithParamInterface<PickCase> {};

TEST_P(DesktopColorPick, ChooserStartsAtTheColourAndItsAnswerIsAppliedAndSaved) {
  const PickCase& c = GetParam();
  start_desktop();
  start_quelto();
  ASSERT_TRUE(colors_become(kStoredColor, CLR_NONE));
  reset_colors();
  std::string before = read_file(box_.ini);

  HWND chooser = open_chooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(control_text(chooser, kChooserRed), "224");
  EXPECT_EQ(control_text(chooser, kChooserGreen), "128");
  EXPECT_EQ(control_text(chooser, kChooserBlue), "32");
  const int ids[3] = {kChooserRed, kChooserGreen, kChooserBlue};
  const int values[3] = {c.red, c.green, c.blue};
  for (int i = 0; i < 3; ++i) {
    std::string text = std::to_string(values[i]);
    send(GetDlgItem(chooser, ids[i]), WM_SETTEXT, 0, (LPARAM)text.c_str());
  }
  post_command(chooser, c.button);
  ASSERT_TRUE(wait_until([&] { return !IsWindow(chooser); }));

  EXPECT_TRUE(colors_become(c.applied, CLR_NONE)) << color_name(text_color());
  if (c.saved) {
    EXPECT_TRUE(wait_until([&] { return ini_value(read_file(box_.ini), "ci_attr") == std::to_string(c.applied); }))
        << read_file(box_.ini);
  } else {
    Sleep(300);
    EXPECT_EQ(read_file(box_.ini), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, DesktopColorPick,
    ::testing::Values(PickCase{"chosen_colour", 0x12, 0x34, 0x56, kChooserOk, 0x563412, true},
                      PickCase{"cancel", 0x12, 0x34, 0x56, kChooserCancel, kStoredColor, false},
                      PickCase{"black_counts_as_cancel", 0, 0, 0, kChooserOk, kStoredColor, false}),
    [](const ::testing::TestParamInfo<PickCase>& info) { return info.param.name; });

struct SearchCase {
  const char* name;
  const char* desktop;  // stand-in arguments; nullptr: no stand-in at all
  const char* line;     // the one failure line, up to its end or its error text
};

class DesktopSearch : public DesktopColors, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(DesktopSearch, AMissingWindowIsTracedAndNoChooserOpens) {
  const SearchCase& c = GetParam();
  ASSERT_EQ(FindWindowA("Progman", nullptr), nullptr) << "a desktop is already there";
  if (c.desktop) start_desktop(c.desktop);
  start_quelto();
  ASSERT_TRUE(quelto_.wait_line(c.line));
  std::string before = read_file(box_.ini);
  size_t lines = quelto_.line_count();
  post_command(quelto_.bar(), IDM_PICK_ICON_COLOR);
  EXPECT_TRUE(quelto_.wait_line(c.line, 5000, lines));
  Sleep(500);
  EXPECT_TRUE(process_windows(quelto_.pid(), "#32770", kChooserTitle, false).empty());
  EXPECT_EQ(read_file(box_.ini), before);
  for (const std::string& line : quelto_.lines()) {
    if (line.find("Find") != std::string::npos) {
      EXPECT_EQ(line.compare(0, strlen(c.line), c.line), 0) << line;
      EXPECT_EQ(line.back(), '\n') << line;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, DesktopSearch,
    ::testing::Values(SearchCase{"no_desktop", nullptr, "FindWindow failed\n"},
                      SearchCase{"view_with_a_title", "titled_view", "FindWindowEx SHELLDLL_DefView failed\n"},
                      SearchCase{"no_list_view", "no_list", "FindWindowEx SysListView32: "}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return info.param.name; });

}  // namespace
