// The bar while the displays change under it: Wine's virtual desktop made smaller, as a lower
// resolution or a smaller remote screen makes it, and then given its size back.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "harness.h"
#include "resource.h"

using namespace e2e;

namespace {

bool mode_listed(DWORD width, DWORD height) {
  DEVMODEA mode = {};
  mode.dmSize = sizeof mode;
  for (DWORD i = 0; EnumDisplaySettingsA(nullptr, i, &mode); ++i)
    if (mode.dmPelsWidth == width && mode.dmPelsHeight == height) return true;
  return false;
}

bool screen_is(int width, int height) {
  return GetSystemMetrics(SM_CXSCREEN) == width && GetSystemMetrics(SM_CYSCREEN) == height;
}

// The display at another size for as long as this lives. The size it found is put back at the
// end, also when the test fails on the way: every later test of the run expects it.
class DisplaySize {
 public:
  DisplaySize() : width_(GetSystemMetrics(SM_CXSCREEN)), height_(GetSystemMetrics(SM_CYSCREEN)) {}
  ~DisplaySize() {
    if (changed_ && !set(width_, height_)) {
      ADD_FAILURE() << "the display did not get its size back";
    }
  }
  DisplaySize(const DisplaySize&) = delete;
  DisplaySize& operator=(const DisplaySize&) = delete;

  // True once the screen has the size and the taskbar stands along its new bottom edge, where
  // the tests of the notification area look for it.
  bool set(int width, int height) {
    DEVMODEA mode = {};
    mode.dmSize = sizeof mode;
    mode.dmPelsWidth = (DWORD)width;
    mode.dmPelsHeight = (DWORD)height;
    mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
    changed_ = true;
    // Not kept in the registry: for this run of the desktop only.
    if (ChangeDisplaySettingsExA(nullptr, &mode, nullptr, 0, nullptr) != DISP_CHANGE_SUCCESSFUL)
      return false;
    return wait_until(
        [&] {
          HWND taskbar = FindWindowA("Shell_TrayWnd", nullptr);
          RECT r = taskbar ? window_rect(taskbar) : RECT{};
          return screen_is(width, height) && r.left == 0 && r.right == width &&
                 r.bottom == height;
        },
        5000);
  }

 private:
  int width_, height_;
  bool changed_ = false;
};

std::string corner_text(const RECT& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")";
}

// Whether the window's top-left corner stands at (x, y).
bool corner_at(HWND window, int x, int y) {
  RECT r = window_rect(window);
  return r.left == x && r.top == y;
}

constexpr int kSmallWidth = 1024, kSmallHeight = 768;

// Near the right edge: on the screen at its own size, on none once it is 1024 wide.
constexpr int kStoredX = 1100, kStoredY = 300;

TEST(DisplayChange, ABarOffTheSmallerScreenComesOnItAndGoesBackToItsCornerWithNothingSaved) {
  if (GetSystemMetrics(SM_CMONITORS) != 1 || !screen_is(kScreenWidth, kScreenHeight) ||
      !mode_listed(kSmallWidth, kSmallHeight) || !mode_listed(kScreenWidth, kScreenHeight))
    GTEST_SKIP() << "needs one display of " << kScreenWidth << "x" << kScreenHeight
                 << " that can be made " << kSmallWidth << "x" << kSmallHeight;
  Sandbox box = make_sandbox();
  ASSERT_TRUE(write_file(box.ini, settings_file(kStoredX, kStoredY, 0)));
  Process quelto;
  ASSERT_TRUE(quelto.start(box));
  HWND bar = quelto.wait_bar();
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(corner_at(bar, kStoredX, kStoredY)) << corner_text(window_rect(bar));
  std::string bytes;
  auto file_holds_the_corner = [&] {
    bytes = read_file(box.ini);
    return ini_value(bytes, "x_pos") == std::to_string(kStoredX) &&
           ini_value(bytes, "y_pos") == std::to_string(kStoredY);
  };
  ASSERT_TRUE(wait_until(file_holds_the_corner)) << bytes;

  DisplaySize display;
  ASSERT_TRUE(display.set(kSmallWidth, kSmallHeight)) << "the display did not become smaller";
  DWORD changed = GetTickCount();
  bool on_screen = wait_until(
      [&] {
        RECT r = window_rect(bar);
        return r.left >= 0 && r.top >= 0 && r.right <= kSmallWidth && r.bottom <= kSmallHeight;
      },
      3000);
  printf("on the smaller screen %lu ms after the change\n",
         (unsigned long)(GetTickCount() - changed));
  EXPECT_TRUE(on_screen) << corner_text(window_rect(bar));
  // Where a start on this screen puts a corner that lies on no monitor.
  EXPECT_TRUE(corner_at(bar, 0, kSmallHeight - 100)) << corner_text(window_rect(bar));
  EXPECT_TRUE(file_holds_the_corner()) << bytes;

  // A save while the bar stands elsewhere (a click on the uptime field switches the uptime and
  // saves) writes the stored corner, not where the bar stands.
  PostMessageA(GetDlgItem(bar, IDC_BAR_UPTIME), WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
  EXPECT_TRUE(wait_until([&] { return ini_value(read_file(box.ini), "login_uptime") == "1"; }))
      << read_file(box.ini);
  EXPECT_TRUE(file_holds_the_corner()) << bytes;

  ASSERT_TRUE(display.set(kScreenWidth, kScreenHeight)) << "the display did not get its size back";
  changed = GetTickCount();
  bool back = wait_until([&] { return corner_at(bar, kStoredX, kStoredY); }, 3000);
  printf("back at the stored corner %lu ms after the change\n",
         (unsigned long)(GetTickCount() - changed));
  EXPECT_TRUE(back) << corner_text(window_rect(bar));
  EXPECT_TRUE(file_holds_the_corner()) << bytes;

  EXPECT_EQ(quelto.close(), 0);
  EXPECT_TRUE(file_holds_the_corner()) << bytes;
}

// The bar's own thread held still for as long as this lives, so that what a test hands it meanwhile
// arrives together: the sent messages queued for a thread are all handled, in order, before its
// next timer message. Let go at the end, also when the test fails on the way.
class HeldThread {
 public:
  explicit HeldThread(HWND window) {
    DWORD thread_id = GetWindowThreadProcessId(window, nullptr);
    thread_ = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, thread_id);
    if (!thread_ || SuspendThread(thread_) == (DWORD)-1) return;
    held_ = true;
    // A suspension takes effect some time after the call; reading the context waits for it.
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_CONTROL;
    stopped_ = GetThreadContext(thread_, &context) != FALSE;
  }
  ~HeldThread() {
    if (held_) ResumeThread(thread_);
    if (thread_) CloseHandle(thread_);
  }
  HeldThread(const HeldThread&) = delete;
  HeldThread& operator=(const HeldThread&) = delete;

  bool stopped() const { return stopped_; }

 private:
  HANDLE thread_ = nullptr;
  bool held_ = false;
  bool stopped_ = false;
};

// The index of the first line from `from` on that holds `text`, or the count of lines.
size_t first_line_with(const std::vector<std::string>& lines, const std::string& text,
                       size_t from) {
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return i;
  return lines.size();
}

// Windows may move windows itself right after it broadcasts a display change, before the bar's
// next tick: the bar must act on the change once that has happened, so that it ends at its
// stored corner and not wherever the system put it.
TEST(DisplayChange, AMoveRightAfterTheChangeIsUndoneAtTheNextTickWithNothingSaved) {
  // The whole bar on the screen at both places.
  constexpr int kCornerX = 100, kCornerY = 300;
  constexpr int kMovedX = 200, kMovedY = 560;
  Sandbox box = make_sandbox();
  ASSERT_TRUE(write_file(box.ini, settings_file(kCornerX, kCornerY, 0, 0, 0, 1, 0x55FF55,
                                                0x555555, 4309829, 1)));
  Process quelto;
  ASSERT_TRUE(quelto.start(box));
  HWND bar = quelto.wait_bar();
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(corner_at(bar, kCornerX, kCornerY)) << corner_text(window_rect(bar));
  // The start-up save is behind us once a sample has been shown.
  ASSERT_TRUE(wait_sample(bar));
  const std::string saved = read_file(box.ini);
  ASSERT_TRUE(in_writer_form(saved)) << saved;
  ASSERT_EQ(ini_value(saved, "x_pos"), std::to_string(kCornerX)) << saved;
  ASSERT_EQ(ini_value(saved, "y_pos"), std::to_string(kCornerY)) << saved;

  // The broadcast and the system's move reach the bar one after the other, both before its
  // next tick.
  size_t from = quelto.line_count();
  {
    HeldThread held(bar);
    ASSERT_TRUE(held.stopped()) << "the bar's thread cannot be held";
    ASSERT_TRUE(SendNotifyMessageA(bar, WM_DISPLAYCHANGE, 32,
                                   MAKELPARAM(GetSystemMetrics(SM_CXSCREEN),
                                              GetSystemMetrics(SM_CYSCREEN))));
    ASSERT_TRUE(SetWindowPos(bar, nullptr, kMovedX, kMovedY, 0, 0,
                             SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS));
  }
  // The trace shows both arrived, in that order: the change first, then the system's move.
  ASSERT_TRUE(quelto.wait_line("[WM_DISPLAYCHANGE]", 5000, from));
  ASSERT_TRUE(quelto.wait_line("[WM_MOVE]", 5000, from));
  std::vector<std::string> lines = quelto.lines();
  ASSERT_LT(first_line_with(lines, "[WM_DISPLAYCHANGE]", from),
            first_line_with(lines, "[WM_MOVE]", from))
      << "the move came before the change";

  DWORD moved = GetTickCount();
  bool back = wait_until([&] { return corner_at(bar, kCornerX, kCornerY); }, 5000);
  printf("back at the stored corner %lu ms after the move\n",
         (unsigned long)(GetTickCount() - moved));
  EXPECT_TRUE(back) << "the bar stays where the system moved it: "
                    << corner_text(window_rect(bar));
  // The bar was moved twice, by the system and back by itself; the trace line of a move comes
  // after the move itself.
  EXPECT_TRUE(wait_until([&] { return quelto.count_lines("[WM_MOVE]", from) >= 2; }))
      << quelto.count_lines("[WM_MOVE]", from) << " moves";
  EXPECT_EQ(read_file(box.ini), saved);

  EXPECT_EQ(quelto.close(), 0);
  EXPECT_EQ(read_file(box.ini), saved);
}

}  // namespace
