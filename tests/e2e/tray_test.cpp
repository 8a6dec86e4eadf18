// The notification-area icon, the popup menu it opens (also from a right click on the bar) and
// the bar's tooltips, as the user sees them.
#include <gtest/gtest.h>

#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "../fixtures/refusing_tray/refusing_tray.h"
#include "harness.h"
#include "shell_stand_ins.h"

#include <commctrl.h>
#include <shellapi.h>

using namespace e2e;

namespace {

// The first icon of the notification area on the 1280x800 virtual desktop.
constexpr int kIconX = 1270;
constexpr int kIconY = 789;
// The icon's cell at the right end of the taskbar (y 780-800), and a bare point of the
// taskbar to compare it with.
constexpr RECT kIconCell = {1262, 782, 1280, 798};
constexpr int kTaskbarX = 1000;

// Where a second icon would go: the stretch of the notification area left of the first cell.
constexpr RECT kCellsLeftOfTheIcon = {1200, 782, 1262, 798};

// Pixels of the icon's cell (or another part of the taskbar) that differ from the bare
// taskbar: 0 while no icon is drawn there.
int icon_pixels(const RECT& cell = kIconCell) {
  COLORREF bare = screen_pixel(kTaskbarX, kIconY);
  HDC screen = GetDC(nullptr);
  int count = 0;
  for (int y = cell.top; y < cell.bottom; ++y)
    for (int x = cell.left; x < cell.right; ++x)
      if ((GetPixel(screen, x, y) & 0xFFFFFF) != (bare & 0xFFFFFF)) ++count;
  ReleaseDC(nullptr, screen);
  return count;
}

constexpr int kIconDrawn = 20;  // well above stray pixels, well below a 16x16 icon

bool icon_shown() { return icon_pixels() >= kIconDrawn; }

// The notification area of a restarting shell starts empty: the icon goes as it does then.
bool remove_icon_as_the_shell_loses_it(HWND bar) {
  NOTIFYICONDATAA data = {};
  data.cbSize = 88;  // the first form of the record, which the program uses too
  data.hWnd = bar;
  data.uID = 300;
  return Shell_NotifyIconA(NIM_DELETE, &data) != FALSE;
}

// What a shell does once its new notification area is up.
void announce_new_notification_area() {
  DWORD_PTR result;
  SendMessageTimeoutA(HWND_BROADCAST, RegisterWindowMessageA("TaskbarCreated"), 0, 0,
                      SMTO_ABORTIFHUNG, 5000, &result);
}

HWND visible_menu(DWORD pid) {
  std::vector<HWND> menus = process_windows(pid, "#32768");
  return menus.empty() ? nullptr : menus.front();
}

void post_key(HWND window, UINT key) { PostMessageA(window, WM_KEYDOWN, key, 0); }

std::string hex8(unsigned n) {
  char text[16];
  snprintf(text, sizeof text, "%08X", n);
  return text;
}

// The bar's trace of a menu command: notification code 0 and the command id.
std::string command_line(unsigned id) {
  return "WM_COMMAND: cmd: 00000000, target: " + hex8(id);
}

// The bar's trace of its tray callback message, WM_USER.
const char kTrayCallbackTrace[] = "] 00000400";

POINT center_of(HWND window) {
  RECT r = window_rect(window);
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override { box_ = make_sandbox(); }

  void TearDown() override {
    // A normal end takes the icon away; a killed program would leave it for the next test.
    if (process_.running()) {
      HWND menu = visible_menu(process_.pid());
      if (menu) post_key(menu, VK_ESCAPE);
      process_.close(10000);
    }
  }

  // Starts the program with the trace on and waits until the bar and its icon are up.
  HWND start(int x_pos = 0, int y_pos = 200, unsigned tbar = 0) {
    EXPECT_TRUE(write_file(box_.ini, settings_file(x_pos, y_pos, tbar, 0, 0, 1, 0x55FF55,
                                                   0x555555, 4309829, 1)));
    EXPECT_TRUE(process_.start(box_));
    HWND bar = process_.wait_bar();
    EXPECT_NE(bar, nullptr);
    EXPECT_TRUE(wait_until(icon_shown, 5000)) << "no icon in the notification area";
    return bar;
  }

  HWND wait_menu(int timeout_ms = 5000) {
    HWND menu = nullptr;
    wait_until([&] { return (menu = visible_menu(process_.pid())) != nullptr; }, timeout_ms);
    return menu;
  }

  bool wait_menu_closed() {
    return wait_until([&] { return visible_menu(process_.pid()) == nullptr; }, 5000);
  }

  HWND open_menu_from_icon(int button = 3) {
    click_at(kIconX, kIconY, button);
    return wait_menu();
  }

  // Picks the n-th string item (separators are skipped by the keyboard) of the open menu.
  void choose(HWND menu, int item) {
    for (int i = 0; i <= item; ++i) post_key(menu, VK_DOWN);
    post_key(menu, VK_RETURN);
  }

  // Posts tray callbacks for these mouse messages and returns once the bar has handled them
  // all: each is traced as it arrives, so the trace of one more callback after them proves it.
  void post_tray_callbacks(HWND bar, const std::vector<UINT>& mouse_messages) {
    size_t from = process_.line_count();
    for (UINT m : mouse_messages) PostMessageA(bar, WM_USER, 300, m);
    PostMessageA(bar, WM_USER, 300, WM_MOUSEMOVE);
    size_t want = mouse_messages.size() + 1;
    EXPECT_TRUE(wait_until(
        [&] { return process_.count_lines(kTrayCallbackTrace, from) >= want; }, 5000));
  }

  Sandbox box_;
  Process process_;
};

TEST_F(TrayTest, IconShowsWhileTheBarRunsAndExitFromTheMenuRemovesIt) {
  ASSERT_FALSE(icon_shown()) << "an icon is already in the notification area";
  start();
  HWND menu = open_menu_from_icon();
  ASSERT_NE(menu, nullptr);
  choose(menu, 7);  // "Exit"
  EXPECT_EQ(process_.wait_exit(10000), 0);
  EXPECT_TRUE(wait_until([] { return icon_pixels() == 0; }, 5000))
      << icon_pixels() << " pixels of an icon are left";
}

TEST_F(TrayTest, IconComesBackOnceForEachNewNotificationAreaAndStillOpensTheMenu) {
  HWND bar = start();
  ASSERT_EQ(icon_pixels(kCellsLeftOfTheIcon), 0) << "more than one icon at the start";
  for (int restart = 1; restart <= 2; ++restart) {
    SCOPED_TRACE("shell restart " + std::to_string(restart));
    ASSERT_TRUE(remove_icon_as_the_shell_loses_it(bar));
    ASSERT_TRUE(wait_until([] { return icon_pixels() == 0; }, 5000)) << icon_pixels();
    announce_new_notification_area();
    EXPECT_TRUE(wait_until(icon_shown, 5000)) << "no icon after the announcement";
  }
  // A second announcement while the icon is shown adds no second one.
  announce_new_notification_area();
  Sleep(500);
  EXPECT_TRUE(icon_shown());
  EXPECT_EQ(icon_pixels(kCellsLeftOfTheIcon), 0) << "a second icon";

  // The icon that came back is the program's: same id and callback, so a real click on it
  // opens the menu, and Exit still takes it away.
  HWND menu = open_menu_from_icon();
  ASSERT_NE(menu, nullptr);
  choose(menu, 7);  // "Exit"
  EXPECT_EQ(process_.wait_exit(10000), 0);
  EXPECT_TRUE(wait_until([] { return icon_pixels() == 0; }, 5000))
      << icon_pixels() << " pixels of an icon are left";
}

TEST_F(TrayTest, ReleaseOfEitherButtonOverTheIconOpensTheMenu) {
  start();
  for (int button : {3, 1}) {
    SCOPED_TRACE(button == 1 ? "left button" : "right button");
    // A press alone opens nothing; the release does.
    size_t from = process_.line_count();
    xdotool("mousemove " + std::to_string(kIconX) + " " + std::to_string(kIconY) +
            " mousedown " + std::to_string(button));
    ASSERT_TRUE(process_.wait_line(kTrayCallbackTrace, 5000, from));
    Sleep(500);
    EXPECT_EQ(visible_menu(process_.pid()), nullptr) << "menu open on a press";
    xdotool("mouseup " + std::to_string(button));
    HWND menu = wait_menu();
    ASSERT_NE(menu, nullptr) << "no menu after the release";
    post_key(menu, VK_ESCAPE);
    EXPECT_TRUE(wait_menu_closed());
    EXPECT_EQ(process_.count_lines("WM_COMMAND", from), 0u);
  }
}

TEST_F(TrayTest, PressesDoubleClicksAndHoveringOpenNothing) {
  HWND bar = start();
  // The double-click messages, presses of every button and moves, as the shell reports them.
  post_tray_callbacks(bar, {WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK, WM_LBUTTONDOWN, WM_RBUTTONDOWN,
                            WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MOUSEMOVE});
  EXPECT_EQ(visible_menu(process_.pid()), nullptr);

  // The real pointer resting on the icon.
  size_t from = process_.line_count();
  move_to(kIconX - 3, kIconY - 2);
  move_to(kIconX, kIconY);
  ASSERT_TRUE(process_.wait_line(kTrayCallbackTrace, 5000, from)) << "no callback for a move";
  Sleep(500);
  EXPECT_EQ(visible_menu(process_.pid()), nullptr);

  // The same path opens the menu for a release, so the checks above could have seen one.
  post_tray_callbacks(bar, {WM_RBUTTONUP});
  HWND menu = wait_menu();
  ASSERT_NE(menu, nullptr);
  post_key(menu, VK_ESCAPE);
}

TEST_F(TrayTest, EachItemSendsItsOneCommandInMenuOrder) {
  // The icon-colour commands act only on a desktop icon list view: the stand-in gives them one.
  Process desktop;
  StartOptions desktop_options;
  desktop_options.exe = fixture_path("fake_desktop.exe");
  desktop_options.debugger = false;
  ASSERT_TRUE(desktop.start(box_, desktop_options));
  HWND progman = nullptr, list = nullptr;
  ASSERT_TRUE(wait_until([&] {
    progman = FindWindowA("Progman", "Program Manager");
    HWND view = progman ? FindWindowExA(progman, nullptr, "SHELLDLL_DefView", "") : nullptr;
    list = view ? FindWindowExA(view, nullptr, "SysListView32", nullptr) : nullptr;
    return list && IsWindowVisible(list);
  }));
  struct DesktopCloser {
    HWND progman;
    Process& process;
    ~DesktopCloser() {
      PostMessageA(progman, WM_CLOSE, 0, 0);
      process.wait_exit(5000);
    }
  } desktop_closer{progman, desktop};
  auto list_text_color = [&] { return (COLORREF)SendMessageA(list, LVM_GETTEXTCOLOR, 0, 0); };

  HWND bar = start();
  ASSERT_FALSE(GetWindowLongA(bar, GWL_STYLE) & WS_CAPTION);

  auto close_dialog = [&](const char* title) {
    HWND dialog = wait_window(process_.pid(), "#32770", title, 5000);
    EXPECT_NE(dialog, nullptr) << "no window \"" << title << "\"";
    if (!dialog) return;
    // The close box's message: the Network Interfaces window has no Cancel.
    PostMessageA(dialog, WM_CLOSE, 0, 0);
    EXPECT_TRUE(wait_until([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }, 5000));
  };

  struct Item {
    const char* caption;
    unsigned id;
    std::function<void()> check;  // the command's effect, seen from outside
  };
  const Item items[] = {
      {"Toggle Title Bar", 332,
       [&] {
         EXPECT_TRUE(wait_until([&] { return GetWindowLongA(bar, GWL_STYLE) & WS_CAPTION; }));
         EXPECT_TRUE(wait_until([&] { return ini_value(read_file(box_.ini), "tbar") == "1"; }));
       }},
      {"Relocate Quelto", 337,
       [&] {
         EXPECT_TRUE(wait_until([&] {
           RECT r = window_rect(bar);
           return r.left == 0 && r.top == 100;
         }));
         EXPECT_TRUE(wait_until([&] {
           std::string ini = read_file(box_.ini);
           return ini_value(ini, "x_pos") == "0" && ini_value(ini, "y_pos") == "100";
         }));
       }},
      {"Options", 334, [&] { close_dialog("Quelto Options"); }},
      {"Interfaces", 336, [&] { close_dialog("Network Interfaces"); }},
      {"Select new icon color", 339, [&] { close_dialog("Color"); }},
      {"Set icon colors now", 340,
       [&] { EXPECT_TRUE(wait_until([&] { return list_text_color() == 4309829; })); }},
      {"About Quelto", 335, [&] { close_dialog("About Quelto"); }},
      {"Exit", 331,
       [&] {
         EXPECT_EQ(process_.wait_exit(10000), 0);
         EXPECT_TRUE(wait_until([] { return icon_pixels() == 0; }, 5000));
       }},
  };
  int position = 0;
  for (const Item& item : items) {
    SCOPED_TRACE(item.caption);
    HWND menu = open_menu_from_icon(position % 2 ? 1 : 3);
    ASSERT_NE(menu, nullptr);
    // The colour is applied already by the bar's first tick: start each item from the list's own.
    SendMessageA(list, LVM_SETTEXTCOLOR, 0, (LPARAM)CLR_DEFAULT);
    size_t from = process_.line_count();
    choose(menu, position++);
    EXPECT_TRUE(process_.wait_line(command_line(item.id), 5000, from));
    item.check();
    EXPECT_EQ(process_.count_lines("WM_COMMAND:", from), 1u);
  }
}

TEST_F(TrayTest, ClickOutsideTheMenuClosesItWithoutACommand) {
  start();
  HWND menu = open_menu_from_icon();
  ASSERT_NE(menu, nullptr);
  RECT r = window_rect(menu);
  size_t from = process_.line_count();
  click_at(640, r.top - 200 > 0 ? r.top - 200 : 400, 1);
  EXPECT_TRUE(wait_menu_closed());
  Sleep(300);
  EXPECT_EQ(process_.count_lines("WM_COMMAND", from), 0u);
  EXPECT_TRUE(process_.running());
  // The icon answers again at once.
  menu = open_menu_from_icon();
  ASSERT_NE(menu, nullptr);
  post_key(menu, VK_ESCAPE);
}

struct BarClickCase {
  const char* name;
  int x_pos, y_pos;
};

class TrayBarClick : public TrayTest, public ::testing::WithParamInterface<BarClickCase> {};

// The name field lets the pointer through to the captionless bar, whose right-button release
// then opens the menu above the cursor, moved only as far as the screen's edge demands.
// Wine's default handling of the press on a caption waits for the release itself and swallows
// it, so the release arrives here as the system sends it elsewhere: posted, with the real
// pointer resting on the name field, where the menu is placed from.
TEST_P(TrayBarClick, RightReleaseOnTheCaptionlessBarOpensTheMenuAtTheCursor) {
  HWND bar = start(GetParam().x_pos, GetParam().y_pos);
  POINT at = center_of(GetDlgItem(bar, 1000));
  move_to(at.x, at.y);
  ASSERT_TRUE(wait_until([&] {
    POINT now;
    return GetCursorPos(&now) && now.x == at.x && now.y == at.y;
  }));
  LRESULT hit = 0;
  SendMessageTimeoutA(bar, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y), SMTO_ABORTIFHUNG, 5000,
                      (PDWORD_PTR)&hit);
  EXPECT_EQ(hit, HTCAPTION) << "the name field does not act as a caption";
  size_t from = process_.line_count();
  PostMessageA(bar, WM_NCRBUTTONUP, HTCAPTION, MAKELPARAM(at.x, at.y));
  HWND menu = wait_menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(process_.wait_line("WM_NCRBUTTONUP", 5000, from));
  RECT r = window_rect(menu);
  int width = r.right - r.left, height = r.bottom - r.top;
  EXPECT_GT(width, 0);
  EXPECT_GE(r.top, 0);
  EXPECT_LE(r.right, kScreenWidth);
  // Each edge moves the menu along its own axis only.
  if (at.y >= height) {
    EXPECT_EQ(r.bottom, at.y) << "lower edge not at the cursor";
  }
  if (at.x + width <= kScreenWidth) {
    EXPECT_EQ(r.left, at.x) << "left edge not at the cursor";
  } else {
    EXPECT_LT(r.left, at.x);
  }
  post_key(menu, VK_ESCAPE);
  EXPECT_TRUE(wait_menu_closed());
  EXPECT_EQ(process_.count_lines("WM_COMMAND", from), 0u);
}

INSTANTIATE_TEST_SUITE_P(Placements, TrayBarClick,
                         ::testing::Values(BarClickCase{"RoomAbove", 100, 400},
                                           BarClickCase{"TopEdge", 100, 0},
                                           BarClickCase{"RightEdge", 1180, 400}),
                         [](const ::testing::TestParamInfo<BarClickCase>& info) {
                           return std::string(info.param.name);
                         });

// A visible tooltip of the program, or null.
HWND visible_tooltip(DWORD pid) {
  std::vector<HWND> tips = process_windows(pid, "tooltips_class32");
  return tips.empty() ? nullptr : tips.front();
}

TEST_F(TrayTest, HoveringALabelledControlShowsItsTip) {
  HWND bar = start(0, 300);
  struct Row {
    int id;
    const char* tip;
  };
  const Row rows[] = {
      {1001, "Show Memory info"},
      {1002, "Show Free Memory"},
      {1003, "Show Free Memory"},
      {1004, "Show Total Memory"},
      {1005, "Show Total Memory"},
      {1007, "Show Uptime/Login Time"},
      {1006, "Show Uptime/Login Time"},
      {1008, "Show Network Receive rate (KBytes/second)"},
      {1009, "Show Network Receive rate (KBytes/second)"},
      {1010, "Show Network Transmit rate (KBytes/second)"},
      {1011, "Show Network Transmit rate (KBytes/second)"},
      {1012, "Show CPU Utilization"},
      {1013, "Show CPU Utilization"},
      {1014, "Show/toggle CapsLock state"},
      {1015, "Show/toggle NumLock state"},
      {1016, "Show/toggle ScrollLock state"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    POINT at = center_of(GetDlgItem(bar, row.id));
    move_to(at.x, at.y);
    std::string seen;
    EXPECT_TRUE(wait_until(
        [&] {
          HWND tip = visible_tooltip(process_.pid());
          seen = tip ? window_text(tip) : "";
          return seen == row.tip;
        },
        3000))
        << "tip seen: \"" << seen << "\"";
  }
}

std::vector<HWND> separators(HWND bar) {
  std::vector<HWND> found;
  for (HWND child = GetWindow(bar, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (GetDlgCtrlID(child) == 65000) found.push_back(child);
  return found;
}

TEST_F(TrayTest, NameFieldAndSeparatorsHaveNoTip) {
  HWND bar = start(0, 300);
  std::vector<HWND> tipless = separators(bar);
  ASSERT_EQ(tipless.size(), 5u);
  tipless.insert(tipless.begin(), GetDlgItem(bar, 1000));
  HWND free_field = GetDlgItem(bar, 1003);
  for (HWND control : tipless) {
    SCOPED_TRACE(GetDlgCtrlID(control));
    // A tip up first, so that its going away is what is seen.
    POINT on = center_of(free_field);
    move_to(on.x, on.y);
    ASSERT_TRUE(wait_until([&] { return visible_tooltip(process_.pid()) != nullptr; }, 3000));
    POINT at = center_of(control);
    move_to(at.x, at.y);
    EXPECT_TRUE(wait_until([&] { return visible_tooltip(process_.pid()) == nullptr; }, 3000));
    Sleep(600);  // several initial delays
    HWND tip = visible_tooltip(process_.pid());
    EXPECT_EQ(tip, nullptr) << "tip shown: \"" << (tip ? window_text(tip) : "") << "\"";
  }
}

TEST_F(TrayTest, RefusedAddIsTriedAgainUntilTheIconIsThereThenNoMore) {
  ASSERT_FALSE(icon_shown()) << "an icon is already in the notification area";
  RefusingTray busy;
  ASSERT_TRUE(busy.start(box_)) << "the stand-in is not the first notification area found";
  ASSERT_TRUE(write_file(box_.ini, settings_file(0, 200, 0, 0, 0, 1, 0x55FF55, 0x555555,
                                                 4309829, 1)));
  ASSERT_TRUE(process_.start(box_));
  HWND bar = process_.wait_bar();
  ASSERT_NE(bar, nullptr);
  // Refused at the start and again about every 2 s; the real taskbar shows nothing meanwhile.
  ASSERT_TRUE(wait_until([&] { return busy.refused(NIM_ADD) >= 3; }, 8000))
      << busy.refused(NIM_ADD) << " adds refused";
  EXPECT_FALSE(icon_shown());

  busy.close();
  const DWORD gone = GetTickCount();
  ASSERT_TRUE(wait_until(icon_shown, 5000)) << "no icon within 5 s of the busy area going";
  printf("icon shown %lu ms after the busy notification area went\n",
         (unsigned long)(GetTickCount() - gone));
  EXPECT_TRUE(tray_icon_present(bar)) << "the notification area does not know the icon";
  // Once there, the icon is not asked for again: a second busy area sees no add for 5 s.
  RefusingTray later;
  ASSERT_TRUE(later.start(box_));
  Sleep(5000);
  EXPECT_EQ(later.refused(NIM_ADD), 0) << "adds went on after the icon was there";
  later.close();

  EXPECT_EQ(icon_pixels(kCellsLeftOfTheIcon), 0) << "a second icon";
  HWND menu = open_menu_from_icon();
  ASSERT_NE(menu, nullptr) << "the icon opens no menu";
  choose(menu, 7);  // "Exit"
  EXPECT_EQ(process_.wait_exit(10000), 0);
  EXPECT_TRUE(wait_until([] { return icon_pixels() == 0; }, 5000))
      << icon_pixels() << " pixels of an icon are left";
  EXPECT_FALSE(tray_icon_present(bar));
}

// A shell that timed the add out but made the icon all the same refuses the add and takes a
// modify: the bar must take that for an icon in place, not add again every 2 s for ever.
TEST_F(TrayTest, AnAddRefusedForAnIconTheShellMadeIsFollowedByOneModifyAndNoMoreAdds) {
  RefusingTray made_anyway;
  ASSERT_TRUE(made_anyway.start(box_, refusing_tray_modify_mode))
      << "the stand-in is not the first notification area found";
  ASSERT_TRUE(write_file(box_.ini, settings_file(0, 200, 0, 0, 0, 1, 0x55FF55, 0x555555,
                                                 4309829, 1)));
  ASSERT_TRUE(process_.start(box_));
  HWND bar = process_.wait_bar();
  ASSERT_NE(bar, nullptr);
  // The add and what follows it come before the bar shows, so 5 s counted from here cover two
  // retries of a refused add, which come about every 2 s.
  const DWORD shown = GetTickCount();
  EXPECT_TRUE(wait_until([&] { return made_anyway.accepted(NIM_MODIFY) >= 1; }, 5000))
      << "no modify after the refused add";
  DWORD waited = GetTickCount() - shown;
  if (waited < 5000) Sleep(5000 - waited);
  EXPECT_EQ(made_anyway.refused(NIM_ADD), 1) << "adds went on after the shell took the modify";
  EXPECT_EQ(made_anyway.accepted(NIM_ADD), 0);
  EXPECT_EQ(made_anyway.accepted(NIM_MODIFY), 1);
  EXPECT_EQ(made_anyway.owner(NIM_MODIFY), bar);
  // The modify hands over the same icon as the add.
  SIZE small = {GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON)};
  EXPECT_EQ(made_anyway.icon_size(NIM_MODIFY).cx, small.cx);
  EXPECT_EQ(made_anyway.icon_size(NIM_MODIFY).cy, small.cy);
}

// An icon of this process, of the given size, with nothing drawn in it.
HICON blank_icon(int width, int height) {
  std::vector<BYTE> and_mask(((width + 31) / 32) * 4 * height, 0xFF);
  std::vector<BYTE> colour(width * height * 4, 0);
  return CreateIcon(GetModuleHandleA(nullptr), width, height, 1, 32, and_mask.data(),
                    colour.data());
}

struct IconDpiCase {
  const char* name;
  DWORD dpi;  // 0: the run's own
};

class TrayIconSize : public TrayTest, public ::testing::WithParamInterface<IconDpiCase> {};

// The notification area draws its icons at the small-icon size; the bar hands it an icon of
// that size, at the start and again for a new notification area, and the icon still works. At
// 96 dpi the small size is also the size of the icon's first image; at 144 dpi it is not, and an
// icon loaded at no size in particular has another.
TEST_P(TrayIconSize, TheIconHandedToTheNotificationAreaIsTheSmallIconSize) {
  SystemDpi dpi(box_);
  if (GetParam().dpi) {
    ASSERT_TRUE(dpi.set(GetParam().dpi)) << "LogPixels cannot be set";
  }
  const SIZE small = small_icon_size_of_a_new_process(box_);
  ASSERT_GT(small.cx, 0);
  ASSERT_GT(small.cy, 0);
  printf("small icons are %ldx%ld\n", small.cx, small.cy);
  if (GetParam().dpi) {
    ASSERT_NE(small.cx, 16) << "the DPI does not change the small-icon size";
  }

  ASSERT_FALSE(icon_shown()) << "an icon is already in the notification area";
  RefusingTray recorder;
  ASSERT_TRUE(recorder.start(box_, refusing_tray_record_mode))
      << "the stand-in is not the first notification area found";

  // The stand-in reads the size where Wine puts it: seen first with an icon of an odd size,
  // handed over by this test for a window of its own.
  HWND own = CreateWindowExA(WS_EX_TOOLWINDOW, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr,
                             nullptr, GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(own, nullptr);
  NOTIFYICONDATAA probe = {};
  probe.cbSize = 88;
  probe.hWnd = own;
  probe.uID = 7;
  probe.uFlags = NIF_ICON;
  probe.hIcon = blank_icon(21, 19);
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &probe));
  EXPECT_EQ(recorder.owner(NIM_ADD), own);
  SIZE seen = recorder.icon_size(NIM_ADD);
  EXPECT_EQ(seen.cx, 21);
  EXPECT_EQ(seen.cy, 19);
  Shell_NotifyIconA(NIM_DELETE, &probe);
  DestroyIcon(probe.hIcon);
  DestroyWindow(own);
  ASSERT_TRUE(wait_until([] { return icon_pixels() == 0; }, 5000)) << "the test's icon stays";

  HWND bar = start();
  EXPECT_EQ(recorder.owner(NIM_ADD), bar);
  seen = recorder.icon_size(NIM_ADD);
  EXPECT_EQ(seen.cx, small.cx);
  EXPECT_EQ(seen.cy, small.cy);

  // A new notification area gets the same icon.
  LONG adds = recorder.accepted(NIM_ADD);
  ASSERT_TRUE(remove_icon_as_the_shell_loses_it(bar));
  ASSERT_TRUE(wait_until([] { return icon_pixels() == 0; }, 5000)) << icon_pixels();
  announce_new_notification_area();
  ASSERT_TRUE(wait_until([&] { return recorder.accepted(NIM_ADD) > adds; }, 5000))
      << "no add for the new notification area";
  EXPECT_EQ(recorder.owner(NIM_ADD), bar);
  seen = recorder.icon_size(NIM_ADD);
  EXPECT_EQ(seen.cx, small.cx);
  EXPECT_EQ(seen.cy, small.cy);
  EXPECT_TRUE(wait_until(icon_shown, 5000));

  HWND menu = open_menu_from_icon();
  ASSERT_NE(menu, nullptr) << "the icon opens no menu";
  post_key(menu, VK_ESCAPE);
  EXPECT_TRUE(wait_menu_closed());
}

INSTANTIATE_TEST_SUITE_P(Dpi, TrayIconSize,
                         ::testing::Values(IconDpiCase{"AtTheRunsDpi", 0},
                                           IconDpiCase{"At144Dpi", 144}),
                         [](const ::testing::TestParamInfo<IconDpiCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
