// The desktop icon-label colour, against a stand-in desktop (Wine has none of its own).
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "../fixtures/fake_desktop/fake_desktop.h"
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
    // Any of its top windows ends the stand-in when it closes.
    std::vector<HWND> tops = process_windows(desktop_.pid());
    if (!tops.empty()) {
      PostMessageA(tops.front(), WM_CLOSE, 0, 0);
      desktop_.wait_exit(5000);
    }
  }

  // `args` are passed to the stand-in. With `spoilt` its list view cannot be reached, and only
  // its top window is waited for.
  void start_desktop(const std::string& args = "", bool spoilt = false) {
    StartOptions options;
    options.exe = fixture_path("fake_desktop.exe");
    options.args = args;
    options.debugger = false;
    ASSERT_TRUE(desktop_.start(box_, options));
    ASSERT_TRUE(wait_until([&] {
      progman_ = FindWindowA("Progman", "Program Manager");
      HWND view = progman_ ? FindWindowExA(progman_, nullptr, "SHELLDLL_DefView", "") : nullptr;
      for (HWND worker = nullptr;
           !view && (worker = FindWindowExA(nullptr, worker, "WorkerW", nullptr)) != nullptr;)
        view = FindWindowExA(worker, nullptr, "SHELLDLL_DefView", "");
      list_ = view ? FindWindowExA(view, nullptr, "SysListView32", nullptr) : nullptr;
      if (spoilt) return !process_windows(desktop_.pid()).empty();
      return list_ != nullptr && IsWindowVisible(list_);
    }));
  }

  void start_quelto(COLORREF ci_attr = kStoredColor) {
    ASSERT_TRUE(write_file(box_.ini, settings_file(0, 200, 0, 0, 0, 1, 0x55FF55, 0x555555, ci_attr)));
    ASSERT_TRUE(quelto_.start(box_));
    ASSERT_NE(quelto_.wait_bar(), nullptr);
  }

  // Watches the bar's uptime field (with seconds) from `start` until `duration_ms` after it,
  // every 100 ms, erasing the bar every third look (each repaint applies the colour again);
  // `step` is called after each look with the time since `start`. Returns the longest wait for
  // the next change of the field.
  DWORD longest_uptime_gap(HWND bar, DWORD start, DWORD duration_ms,
                           const std::function<void(DWORD elapsed)>& step = nullptr) {
    std::string uptime = control_text(bar, IDC_BAR_UPTIME);
    DWORD changed_at = start, longest_gap = 0;
    for (int look = 0; GetTickCount() - start < duration_ms; ++look) {
      Sleep(100);
      DWORD now = GetTickCount();
      std::string text = control_text(bar, IDC_BAR_UPTIME);
      if (text != uptime) {
        longest_gap = std::max(longest_gap, now - changed_at);
        changed_at = now;
        uptime = text;
      }
      if (look % 3 == 0) InvalidateRect(bar, nullptr, TRUE);
      if (step) step(now - start);
    }
    return std::max(longest_gap, GetTickCount() - changed_at);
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

  // How many LVM_SETTEXTCOLOR the stand-in has received so far, the resets above among them.
  LONG color_messages() { return (LONG)send(list_, fake_desktop_count_message); }

  bool desktop_answers(int timeout_ms) {
    DWORD_PTR result;
    return SendMessageTimeoutA(list_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, timeout_ms, &result) != 0;
  }

  // Past the first refresh tick, which applies the colour on its own, with the stand-in back to
  // its own colours: the next application shows.
  void settle_after_first_tick() {
    ASSERT_TRUE(colors_become(kStoredColor, CLR_NONE)) << color_name(text_color());
    Sleep(1000);
    reset_colors();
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
                      PickCase{"cancel_on_black", 0, 0, 0, kChooserCancel, kStoredColor, false},
                      PickCase{"black_is_a_colour", 0, 0, 0, kChooserOk, 0x000000, true}),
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
  if (c.desktop) start_desktop(c.desktop, true);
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
                      SearchCase{"no_list_view", "no_list", "FindWindowEx SysListView32: "},
                      // Under a "WorkerW" the view is looked for as under "Progman".
                      SearchCase{"worker_view_with_a_title", "workerw titled_view",
                                 "FindWindowEx SHELLDLL_DefView failed\n"},
                      SearchCase{"worker_view_with_a_title_and_no_progman",
                                 "workerw no_progman titled_view", "FindWindow failed\n"},
                      SearchCase{"worker_view_without_list_view", "workerw no_list",
                                 "FindWindowEx SysListView32: "}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return info.param.name; });

struct WorkerCase {
  const char* name;
  const char* desktop;  // stand-in arguments
};

class DesktopInWorker : public DesktopColors, public ::testing::WithParamInterface<WorkerCase> {};

TEST_P(DesktopInWorker, AnIconViewUnderAWorkerWindowIsColouredWithoutAFailureLine) {
  start_desktop(GetParam().desktop);
  ASSERT_EQ(FindWindowExA(progman_, nullptr, "SHELLDLL_DefView", nullptr), nullptr);
  // Several of them, as on a real desktop: the search has to go past the first.
  HWND first_worker = FindWindowExA(nullptr, nullptr, "WorkerW", nullptr);
  ASSERT_NE(first_worker, nullptr);
  ASSERT_EQ(FindWindowExA(first_worker, nullptr, "SHELLDLL_DefView", nullptr), nullptr);
  start_quelto();
  settle_after_first_tick();
  ASSERT_EQ(label_pixels(kStoredColor), 0u);
  post_command(quelto_.bar(), IDM_SET_ICON_COLORS);
  EXPECT_TRUE(colors_become(kStoredColor, CLR_NONE)) << color_name(text_color());
  EXPECT_TRUE(wait_until([&] { return label_pixels(kStoredColor) > 20; }));
  for (const std::string& line : quelto_.lines())
    EXPECT_EQ(line.find("Find"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, DesktopInWorker,
    ::testing::Values(WorkerCase{"beside_an_empty_progman", "workerw"},
                      WorkerCase{"without_progman", "workerw no_progman"}),
    [](const ::testing::TestParamInfo<WorkerCase>& info) { return info.param.name; });

struct TriggerCase {
  const char* name;
  void (*fire)(HWND bar);
};

class DesktopColorTrigger : public DesktopColors,
                            public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(DesktopColorTrigger, EachTriggerAppliesTheColourAgain) {
  start_desktop();
  start_quelto();
  settle_after_first_tick();
  LONG before = color_messages();
  // Nothing applies it while the bar just refreshes.
  Sleep(1000);
  ASSERT_EQ(color_messages(), before);
  ASSERT_EQ(text_color(), CLR_DEFAULT);
  GetParam().fire(quelto_.bar());
  EXPECT_TRUE(wait_until([&] { return color_messages() > before; }));
  EXPECT_TRUE(colors_become(kStoredColor, CLR_NONE)) << color_name(text_color());
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, DesktopColorTrigger,
    ::testing::Values(
        // A real erase: the bar repaints its invalidated background.
        TriggerCase{"erase_background", [](HWND bar) { InvalidateRect(bar, nullptr, TRUE); }},
        TriggerCase{"caption_double_click",
                    [](HWND bar) {
                      RECT r = window_rect(GetDlgItem(bar, 1000));
                      PostMessageA(bar, WM_NCLBUTTONDBLCLK, HTCAPTION, MAKELPARAM(r.left + 2, r.top + 2));
                    }},
        TriggerCase{"colour_scheme_change",
                    [](HWND bar) { PostMessageA(bar, 0x0320, 0x00336699, 0); }}),
    [](const ::testing::TestParamInfo<TriggerCase>& info) { return info.param.name; });

// While the stand-in's thread answers nothing for 10 s, the bar is driven through every way it
// applies the colour; its uptime field (with seconds) must keep changing at every sample.
TEST_F(DesktopColors, AHungDesktopDoesNotStopTheBar) {
  constexpr int kHangMs = 10000;
  constexpr COLORREF kChosen = 0x563412;
  start_desktop();
  start_quelto();
  settle_after_first_tick();
  HWND bar = quelto_.bar();
  LONG before = color_messages();
  PostMessageA(list_, fake_desktop_hang_message, kHangMs, 0);
  ASSERT_TRUE(wait_until([&] { return !desktop_answers(50); }, 2000));
  const DWORD hang_start = GetTickCount();

  enum { before_pick, pick_posted, picked } pick = before_pick;
  bool set_now_posted = false;
  DWORD longest_gap = longest_uptime_gap(bar, hang_start, kHangMs - 1000, [&](DWORD elapsed) {
    if (!set_now_posted && elapsed > 1000) {
      post_command(bar, IDM_SET_ICON_COLORS);
      set_now_posted = true;
    }
    if (pick == before_pick && elapsed > 2500) {
      post_command(bar, IDM_PICK_ICON_COLOR);
      pick = pick_posted;
    }
    if (pick == pick_posted) {
      std::vector<HWND> choosers = process_windows(quelto_.pid(), "#32770", kChooserTitle);
      if (!choosers.empty()) {
        send(GetDlgItem(choosers.front(), kChooserRed), WM_SETTEXT, 0, (LPARAM) "18");
        send(GetDlgItem(choosers.front(), kChooserGreen), WM_SETTEXT, 0, (LPARAM) "52");
        send(GetDlgItem(choosers.front(), kChooserBlue), WM_SETTEXT, 0, (LPARAM) "86");
        post_command(choosers.front(), kChooserOk);
        pick = picked;
      }
    }
  });
  printf("longest wait for the next uptime change while the desktop hung: %lu ms\n",
         (unsigned long)longest_gap);
  // A working bar changes the field about every second (twice that when a sample falls in the
  // same second as the one before, more under load); one that waits for the hung desktop stands
  // still for most of its 10 s.
  EXPECT_LT(longest_gap, 4500u) << "the uptime field stood still while the desktop hung";
  EXPECT_EQ(pick, picked) << "no colour chooser while the desktop hung";

  // The chosen colour is kept, and applied once the desktop answers again and the next trigger
  // comes; what the bar had to leave undone meanwhile did not pile up in the desktop's queue.
  ASSERT_TRUE(wait_until([&] { return desktop_answers(100); }, 5000));
  EXPECT_TRUE(wait_until([&] { return ini_value(read_file(box_.ini), "ci_attr") == std::to_string(kChosen); }))
      << read_file(box_.ini);
  EXPECT_LE(color_messages(), before + 1);
  post_command(bar, IDM_SET_ICON_COLORS);
  EXPECT_TRUE(colors_become(kChosen, CLR_NONE)) << color_name(text_color());
  EXPECT_TRUE(wait_until([&] { return label_pixels(kChosen) > 20; }));
}

// What a shell does once its new taskbar is up.
void announce_new_taskbar() {
  DWORD_PTR result;
  SendMessageTimeoutA(HWND_BROADCAST, RegisterWindowMessageA("TaskbarCreated"), 0, 0,
                      SMTO_ABORTIFHUNG, 5000, &result);
}

size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
  return (size_t)std::count(lines.begin(), lines.end(), line);
}

// A start-up task or a slow logon: the bar is up before the shell's desktop.
TEST_F(DesktopColors, ADesktopThatComesAfterTheBarGetsTheColourAndTheFailureIsTracedOnce) {
  ASSERT_EQ(FindWindowA("Progman", nullptr), nullptr) << "a desktop is already there";
  start_quelto();
  ASSERT_TRUE(quelto_.wait_line("FindWindow failed\n"));
  Sleep(3000);  // several samples without a desktop
  start_desktop();
  const DWORD made = GetTickCount();
  EXPECT_TRUE(colors_become(kStoredColor, CLR_NONE, 3000)) << color_name(text_color());
  printf("colour applied %lu ms after the desktop was made\n",
         (unsigned long)(GetTickCount() - made));
  EXPECT_TRUE(wait_until([&] { return label_pixels(kStoredColor) > 20; }));
  // Found: no more tries, nothing more traced.
  Sleep(1500);
  std::vector<std::string> lines = quelto_.lines();
  EXPECT_EQ(count_of(lines, "FindWindow failed\n"), 1u);
  for (const std::string& line : lines) {
    if (line != "FindWindow failed\n") {
      EXPECT_EQ(line.find("Find"), std::string::npos) << line;
    }
  }
}

struct RestartCase {
  const char* name;
  bool announced_before_the_desktop;  // the new taskbar is up before the new desktop
};

class ShellRestart : public DesktopColors, public ::testing::WithParamInterface<RestartCase> {};

// A restarted shell makes a new desktop in its own default colours and announces its new taskbar.
TEST_P(ShellRestart, TheNewDesktopGetsTheColour) {
  start_desktop();
  start_quelto();
  settle_after_first_tick();
  PostMessageA(progman_, WM_CLOSE, 0, 0);
  ASSERT_EQ(desktop_.wait_exit(5000), 0);
  ASSERT_TRUE(wait_until([] { return FindWindowA("Progman", nullptr) == nullptr; }));
  size_t from = quelto_.line_count();
  if (GetParam().announced_before_the_desktop) {
    announce_new_taskbar();
    Sleep(1500);  // samples without a desktop
  }
  start_desktop();
  // The new desktop's own colours, before the bar is told of it. Told before, the bar looks for
  // the desktop at each sample and may have recoloured it already.
  if (!GetParam().announced_before_the_desktop) {
    ASSERT_EQ(text_color(), CLR_DEFAULT);
    announce_new_taskbar();
  }
  const DWORD made = GetTickCount();
  EXPECT_TRUE(colors_become(kStoredColor, CLR_NONE, 2000)) << color_name(text_color());
  printf("colour applied %lu ms after the new desktop was made\n",
         (unsigned long)(GetTickCount() - made));
  if (!GetParam().announced_before_the_desktop) {
    EXPECT_LT(GetTickCount() - made, 1000u);
  }
  EXPECT_TRUE(wait_until([&] { return label_pixels(kStoredColor) > 20; }));
  EXPECT_LE(quelto_.count_lines("FindWindow failed\n", from), 1u);
}

INSTANTIATE_TEST_SUITE_P(Desktop, ShellRestart,
                         ::testing::Values(RestartCase{"announced_after_the_new_desktop", false},
                                           RestartCase{"announced_before_the_new_desktop", true}),
                         [](const ::testing::TestParamInfo<RestartCase>& info) {
                           return info.param.name;
                         });

}  // namespace

namespace {

// A desktop that answers the bar's WM_NULL at once and is slow only at what the bar asks of it
// next: each colour message, or each paint once it has its colours, takes `slow_ms`. The bar
// must leave that work to the desktop; while it goes on, the bar's uptime field (with seconds)
// keeps changing about every second, where a bar that waits for it stands still for the whole
// handler.
struct SlowDesktopCase {
  const char* name;
  const char* args;  // for the stand-in
};

class SlowDesktop : public DesktopColors, public ::testing::WithParamInterface<SlowDesktopCase> {};

TEST_P(SlowDesktop, TheBarsUptimeKeepsChangingEverySecond) {
  // The bar first: with no desktop yet its first application finds nothing, so every
  // application below comes from the triggers and meets the slow desktop.
  start_quelto();
  HWND bar = quelto_.bar();
  start_desktop(GetParam().args);
  // A repaint of the bar as the stand-in comes up may already have given it work.
  ASSERT_TRUE(wait_until([&] { return desktop_answers(100); }, 30000, 100));
  const DWORD started = GetTickCount();
  post_command(bar, IDM_SET_ICON_COLORS);
  DWORD longest_gap = longest_uptime_gap(bar, started, 12000);
  printf("longest wait for the next uptime change beside the slow desktop: %lu ms\n",
         (unsigned long)longest_gap);
  // About 1 s when the bar leaves the work to the desktop, about 10 s when it waits for it.
  EXPECT_LT(longest_gap, 5000u) << "the uptime field stood still while the desktop worked";
  // The colour did reach the desktop, once it has worked through what the bar left it.
  EXPECT_TRUE(wait_until([&] { return color_messages() >= 1; }, 40000, 100));
}

INSTANTIATE_TEST_SUITE_P(DesktopColors, SlowDesktop,
                         ::testing::Values(SlowDesktopCase{"colour_messages", "slow_colors:5000"},
                                           SlowDesktopCase{"paint", "slow_paint:10000"}),
                         [](const ::testing::TestParamInfo<SlowDesktopCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

namespace {

// A real shell chooses its own label colour again (white on a dark wallpaper) whenever it
// handles one of these broadcasts, possibly after the bar has handled the same one; the
// stand-in does so 0.5 s after it. The bar must put the stored colour back afterwards.
struct ShellRecolourCase {
  const char* name;
  UINT message;  // 0: no broadcast; the test turns the labels white itself
  WPARAM wparam;
};

class ShellRecolour : public DesktopColors,
                      public ::testing::WithParamInterface<ShellRecolourCase> {
 protected:
  LONG resets() { return (LONG)send(list_, fake_desktop_resets_message); }
};

TEST_P(ShellRecolour, TheStoredColourIsBackWithin3sOfTheBroadcast) {
  const ShellRecolourCase& c = GetParam();
  start_desktop("white_after_broadcast");
  start_quelto();
  // Coloured by the bar, and past its first tick.
  ASSERT_TRUE(colors_become(kStoredColor, CLR_NONE)) << color_name(text_color());
  Sleep(1000);
  if (!c.message) {
    // White without a broadcast stays: so a pass below comes from the message, not from
    // something else that applies the colour meanwhile.
    send(list_, LVM_SETTEXTCOLOR, 0, (LPARAM)fake_desktop_reset_color);
    InvalidateRect(list_, nullptr, TRUE);
    Sleep(3000);
    EXPECT_EQ(text_color(), fake_desktop_reset_color) << color_name(text_color());
    return;
  }
  // Shortly before a sample, the harder case: the first application after the broadcast then
  // comes before the shell's own colour, and only a later one puts the stored colour back.
  ASSERT_TRUE(wait_sample(quelto_.bar()));
  Sleep(700);
  LONG before = resets();
  const DWORD sent = GetTickCount();
  DWORD_PTR result;
  SendMessageTimeoutA(HWND_BROADCAST, c.message, c.wparam, 0, SMTO_ABORTIFHUNG, 3000, &result);
  ASSERT_TRUE(wait_until([&] { return resets() > before; }, 3000))
      << "the stand-in did not turn its labels white";
  bool back = wait_until([&] { return text_color() == kStoredColor; }, 3000);
  DWORD took = GetTickCount() - sent;
  printf("stored colour back %lu ms after the broadcast\n", (unsigned long)took);
  EXPECT_TRUE(back) << color_name(text_color());
  EXPECT_LE(took, 3000u);
  EXPECT_EQ(text_back_color(), CLR_NONE);
}

// SPI_SETDESKWALLPAPER as a wallpaper slideshow sends it; installers send 0.
INSTANTIATE_TEST_SUITE_P(
    DesktopColors, ShellRecolour,
    ::testing::Values(ShellRecolourCase{"wallpaper", WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER},
                      ShellRecolourCase{"setting_change_from_an_installer", WM_SETTINGCHANGE, 0},
                      ShellRecolourCase{"system_colours", WM_SYSCOLORCHANGE, 0},
                      ShellRecolourCase{"theme", WM_THEMECHANGED, 0},
                      ShellRecolourCase{"no_broadcast", 0, 0}),
    [](const ::testing::TestParamInfo<ShellRecolourCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
