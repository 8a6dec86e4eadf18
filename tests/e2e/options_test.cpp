// The Options dialog and the colour chooser, driven on the real program.
#include <gtest/gtest.h>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "harness.h"
#include "resource.h"

namespace {

using namespace e2e;

constexpr int kChooserOk = 1, kChooserCancel = 2;
constexpr int kChooserRed = 706, kChooserGreen = 707, kChooserBlue = 708;
constexpr int kChooserAddCustom = 712;

const char kOptionsTitle[] = "Quelto Options";
const char kChooserTitle[] = "Color";

LRESULT send(HWND window, UINT message, WPARAM wparam = 0, LPARAM lparam = 0) {
  DWORD_PTR result = 0;
  SendMessageTimeoutA(window, message, wparam, lparam, SMTO_ABORTIFHUNG, 3000, &result);
  return (LRESULT)result;
}

void set_text(HWND dialog, int id, const std::string& text) {
  send(GetDlgItem(dialog, id), WM_SETTEXT, 0, (LPARAM)text.c_str());
}

void post_click(HWND dialog, int id) { PostMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

int check_state(HWND dialog, int id) { return (int)send(GetDlgItem(dialog, id), BM_GETCHECK); }

unsigned ini_number(const std::string& bytes, const char* key) {
  return (unsigned)strtoul(ini_value(bytes, key).c_str(), nullptr, 0);
}

// A data field shows its text in `text` on `back`: its corner is the background and some of its
// pixels are the text colour.
bool field_painted(HWND bar, int id, COLORREF text, COLORREF back) {
  Capture shot = capture(client_rect_on_screen(GetDlgItem(bar, id)));
  return !shot.pixels.empty() && shot.pixels[0] == back && shot.contains(text);
}

std::string color_text(unsigned color) {
  char text[16];
  snprintf(text, sizeof text, " 0x%06X", color);
  return text;
}

class Options : public ::testing::Test {
 protected:
  void start(const std::string& ini, const StartOptions& options = StartOptions()) {
    box_ = make_sandbox();
    if (!ini.empty()) {
      ASSERT_TRUE(write_file(box_.ini, ini));
    }
    ASSERT_TRUE(quelto_.start(box_, options));
    bar_ = quelto_.wait_bar();
    ASSERT_NE(bar_, nullptr);
  }

  void TearDown() override {
    // Close what may still be open, innermost first, so the bar can end normally.
    for (HWND w : process_windows(quelto_.pid(), "#32770", kChooserTitle))
      post_command(w, kChooserCancel);
    for (HWND w : process_windows(quelto_.pid(), "#32770", kOptionsTitle))
      post_command(w, IDCANCEL);
    if (bar_) quelto_.close();
  }

  // Posted: the dialog is modal and would hold a sent message until it ends.
  HWND open_options() {
    post_command(bar_, IDM_OPTIONS);
    return wait_window(quelto_.pid(), "#32770", kOptionsTitle);
  }

  bool options_closed() {
    return wait_until([&] {
      return process_windows(quelto_.pid(), "#32770", kOptionsTitle, false).empty();
    });
  }

  HWND open_chooser(HWND dialog, int browse_id) {
    post_click(dialog, browse_id);
    return wait_window(quelto_.pid(), "#32770", kChooserTitle);
  }

  bool chooser_closed() {
    return wait_until(
        [&] { return process_windows(quelto_.pid(), "#32770", kChooserTitle, false).empty(); });
  }

  // The bar rewrites the uptime field with seconds every sample: a new text shows it is alive.
  bool bar_refreshes() {
    std::string first = control_text(bar_, IDC_BAR_UPTIME);
    return wait_until([&] { return control_text(bar_, IDC_BAR_UPTIME) != first; }, 8000, 50);
  }

  Sandbox box_;
  Process quelto_;
  HWND bar_ = nullptr;
};

struct OpenCase {
  const char* name;
  unsigned editfg, editbg, debug, ontop, login_uptime, uptime_seconds;
};

class OptionsOpen : public Options, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OptionsOpen, ShowsColoursAndFlagsAsTheyStand) {
  const OpenCase& c = GetParam();
  start(settings_file(0, 200, 0, c.ontop, c.login_uptime, c.uptime_seconds, c.editfg, c.editbg,
                      4309829, c.debug));
  HWND dialog = open_options();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(control_text(dialog, IDC_OPT_FG_EDIT), color_text(c.editfg));
  EXPECT_EQ(control_text(dialog, IDC_OPT_BG_EDIT), color_text(c.editbg));
  const struct {
    int id;
    unsigned flag;
  } boxes[] = {{IDC_OPT_DEBUG, c.debug},
               {IDC_OPT_ONTOP, c.ontop},
               {IDC_OPT_LOGIN, c.login_uptime},
               {IDC_OPT_SECONDS, c.uptime_seconds}};
  for (const auto& b : boxes) {
    int want = b.flag ? BST_CHECKED : BST_UNCHECKED;
    EXPECT_TRUE(wait_until([&] { return check_state(dialog, b.id) == want; }))
        << "box " << b.id << " is " << check_state(dialog, b.id);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, OptionsOpen,
    ::testing::Values(OpenCase{"defaults", 0x55FF55, 0x555555, 0, 0, 0, 1},
                      OpenCase{"from_file", 0xABC, 0x12AB34, 1, 1, 1, 0}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

TEST_F(Options, TypedColoursPaintTheFieldsAndAreSaved) {
  start(settings_file());
  HWND dialog = open_options();
  ASSERT_NE(dialog, nullptr);
  set_text(dialog, IDC_OPT_FG_EDIT, "  0x00ffff");
  set_text(dialog, IDC_OPT_BG_EDIT, "8388608");  // 0x800000
  post_click(dialog, IDOK);
  ASSERT_TRUE(options_closed());
  for (int id : {IDC_BAR_UPTIME, IDC_BAR_CPU, IDC_BAR_RX})
    EXPECT_TRUE(wait_until([&] { return field_painted(bar_, id, 0x00FFFF, 0x800000); }))
        << "field " << id;
  std::string bytes;
  EXPECT_TRUE(wait_until([&] {
    bytes = read_file(box_.ini);
    return ini_number(bytes, "editfg") == 0x00FFFF && ini_number(bytes, "editbg") == 0x800000;
  })) << bytes;
}

TEST_F(Options, AcceptWithNothingChangedWritesTheFile) {
  start(settings_file(0, 200, 0, 0, 0, 1, 0x0000FF));
  ASSERT_TRUE(DeleteFileA(box_.ini.c_str()));
  HWND dialog = open_options();
  ASSERT_NE(dialog, nullptr);
  post_command(dialog, IDOK);
  ASSERT_TRUE(options_closed());
  std::string bytes;
  EXPECT_TRUE(wait_until([&] { return read_file(box_.ini, &bytes) && !bytes.empty(); })) << bytes;
  EXPECT_EQ(ini_number(bytes, "editfg"), 0x0000FFu);
  EXPECT_EQ(ini_number(bytes, "editbg"), 0x555555u);
  EXPECT_TRUE(wait_until([&] { return field_painted(bar_, IDC_BAR_UPTIME, 0x0000FF, 0x555555); }));
}

TEST_F(Options, BackgroundEqualToTheForegroundIsNotTaken) {
  start(settings_file());
  const std::string marked = read_file(box_.ini) + "# untouched\r\n";
  ASSERT_TRUE(write_file(box_.ini, marked));
  HWND dialog = open_options();
  ASSERT_NE(dialog, nullptr);
  set_text(dialog, IDC_OPT_BG_EDIT, " 0x55FF55");
  post_command(dialog, IDOK);
  ASSERT_TRUE(options_closed());
  // The OK step has run to its end once the bar opens the next dialog.
  dialog = open_options();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(control_text(dialog, IDC_OPT_BG_EDIT), " 0x555555");
  EXPECT_EQ(read_file(box_.ini), marked);
  EXPECT_TRUE(field_painted(bar_, IDC_BAR_UPTIME, 0x55FF55, 0x555555));
}

struct DismissCase {
  const char* name;
  UINT message;
  WPARAM wparam;
};

class OptionsDismiss : public Options, public ::testing::WithParamInterface<DismissCase> {};

TEST_P(OptionsDismiss, AppliesNoColour) {
  start(settings_file());
  const std::string before = read_file(box_.ini);
  HWND dialog = open_options();
  ASSERT_NE(dialog, nullptr);
  set_text(dialog, IDC_OPT_FG_EDIT, " 0x0000FF");
  set_text(dialog, IDC_OPT_BG_EDIT, " 0xFF0000");
  // Escape is a key press seen by the dialog's own loop, so it goes to the focused control.
  HWND target = GetParam().message == WM_KEYDOWN ? GetDlgItem(dialog, IDC_OPT_FG_EDIT) : dialog;
  PostMessageA(target, GetParam().message, GetParam().wparam, 0);
  ASSERT_TRUE(options_closed());
  dialog = open_options();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(control_text(dialog, IDC_OPT_FG_EDIT), " 0x55FF55");
  EXPECT_EQ(control_text(dialog, IDC_OPT_BG_EDIT), " 0x555555");
  EXPECT_EQ(read_file(box_.ini), before);
  EXPECT_TRUE(bar_refreshes());
  EXPECT_TRUE(field_painted(bar_, IDC_BAR_UPTIME, 0x55FF55, 0x555555));
}

INSTANTIATE_TEST_SUITE_P(
    Options, OptionsDismiss,
    ::testing::Values(DismissCase{"cancel_command", WM_COMMAND, IDCANCEL},
                      DismissCase{"escape_key", WM_KEYDOWN, VK_ESCAPE},
                      DismissCase{"close_message", WM_CLOSE, 0},
                      DismissCase{"close_box", WM_SYSCOMMAND, SC_CLOSE}),
    [](const ::testing::TestParamInfo<DismissCase>& info) { return info.param.name; });

bool topmost(HWND window) { return (GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

TEST_F(Options, KeepOnTopActsAtOnceAndOutlivesEscape) {
  start(settings_file());
  ASSERT_FALSE(topmost(bar_));
  HWND dialog = open_options();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(wait_until([&] { return check_state(dialog, IDC_OPT_ONTOP) == BST_UNCHECKED; }));
  post_click(dialog, IDC_OPT_ONTOP);
  EXPECT_TRUE(wait_until([&] { return topmost(bar_); }));
  post_command(dialog, IDCANCEL);
  ASSERT_TRUE(options_closed());
  dialog = open_options();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(topmost(bar_));
  EXPECT_TRUE(wait_until([&] { return check_state(dialog, IDC_OPT_ONTOP) == BST_CHECKED; }));
  // Saved only by a later save, such as this OK.
  EXPECT_EQ(ini_value(read_file(box_.ini), "ontop"), "0");
  post_command(dialog, IDOK);
  ASSERT_TRUE(options_closed());
  EXPECT_TRUE(wait_until([&] { return ini_value(read_file(box_.ini), "ontop") == "1"; }));
  EXPECT_TRUE(topmost(bar_));
}

// One dialog at a time: a second "Options" brings the open one to the front, so no second set
// of boxes can disagree with the first; and a flag flipped elsewhere (the uptime field's click)
// shows in the open box at once. What OK saves is what the boxes show.
TEST_F(Options, OneDialogAtATimeWhoseBoxesFollowEveryFlag) {
  start(settings_file());
  HWND dialog = open_options();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(wait_until([&] { return check_state(dialog, IDC_OPT_ONTOP) == BST_UNCHECKED; }));
  post_command(bar_, IDM_OPTIONS);
  // The second command has been handled once the bar answers a message sent after it.
  send(bar_, WM_NULL);
  EXPECT_TRUE(wait_until([&] { return GetForegroundWindow() == dialog; }))
      << "foreground: " << GetForegroundWindow() << ", dialog " << dialog;
  EXPECT_EQ(process_windows(quelto_.pid(), "#32770", kOptionsTitle, false).size(), 1u);

  post_click(dialog, IDC_OPT_ONTOP);
  EXPECT_TRUE(wait_until([&] { return topmost(bar_); }));
  HWND field = GetDlgItem(bar_, IDC_BAR_UPTIME);
  PostMessageA(field, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
  PostMessageA(field, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
  EXPECT_TRUE(wait_until([&] { return control_text(bar_, IDC_BAR_UPTIME_LABEL) == "Login"; }));
  for (HWND open : process_windows(quelto_.pid(), "#32770", kOptionsTitle, false)) {
    EXPECT_TRUE(wait_until([&] { return check_state(open, IDC_OPT_LOGIN) == BST_CHECKED; }))
        << "the box says " << check_state(open, IDC_OPT_LOGIN) << " while the bar shows Login";
    EXPECT_EQ(check_state(open, IDC_OPT_ONTOP), BST_CHECKED);
    EXPECT_EQ(check_state(open, IDC_OPT_SECONDS), BST_CHECKED);
    EXPECT_EQ(check_state(open, IDC_OPT_DEBUG), BST_UNCHECKED);
  }
  EXPECT_TRUE(topmost(bar_));

  post_command(dialog, IDOK);
  ASSERT_TRUE(options_closed());
  EXPECT_TRUE(wait_until([&] { return read_file(box_.ini) == settings_file(0, 200, 0, 1, 1, 1); }))
      << read_file(box_.ini);
  EXPECT_TRUE(topmost(bar_));
}

// Handles what is queued for this thread's windows: the one below is activated and deactivated
// through such messages.
void pump_messages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// A plain window of this process over `area` and `margin` pixels beyond; gone with the object,
// so that a failed step leaves nothing over the screen of the tests that follow.
struct OwnWindow {
  HWND window;
  OwnWindow(const RECT& area, int margin)
      : window(CreateWindowExA(0, "STATIC", "cover", WS_POPUP | WS_BORDER | WS_VISIBLE, area.left - margin,
                               area.top - margin, area.right - area.left + 2 * margin,
                               area.bottom - area.top + 2 * margin, nullptr, nullptr, GetModuleHandleA(nullptr),
                               nullptr)) {}
  ~OwnWindow() { destroy(); }
  OwnWindow(const OwnWindow&) = delete;
  OwnWindow& operator=(const OwnWindow&) = delete;
  void destroy() {
    if (window) DestroyWindow(window);
    window = nullptr;
  }
};

bool same_rect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The command brings back the open dialog from wherever it went: from behind another window
// (one of this process, which under Wine 8 takes the foreground when asked) and from the
// taskbar, to the front at its place, still the only one. "The front" is the foreground: under
// Wine the order of the windows on the screen follows a change of the foreground only most of
// the time, in either direction, so it is left out.
TEST_F(Options, TheCommandBringsTheOpenDialogBackFromBehindAndMinimised) {
  start(settings_file());
  HWND dialog = open_options();
  ASSERT_NE(dialog, nullptr);
  const RECT placed = window_rect(dialog);
  HWND cover = nullptr;
  const auto in_front = [&] {
    pump_messages();
    return GetForegroundWindow() == dialog && !IsIconic(dialog) && same_rect(window_rect(dialog), placed);
  };
  const auto state = [&] {
    HWND front = GetForegroundWindow();
    DWORD front_pid = 0;
    GetWindowThreadProcessId(front, &front_pid);
    RECT r = window_rect(dialog);
    char text[300];
    snprintf(text, sizeof text,
             "foreground %p (class %s, title \"%s\", process %lu), dialog %p (process %lu), cover %p (this process "
             "%lu); the dialog minimised %d, at (%ld,%ld)-(%ld,%ld)",
             (void*)front, class_name(front).c_str(), window_text(front).c_str(), front_pid, (void*)dialog,
             quelto_.pid(), (void*)cover, GetCurrentProcessId(), IsIconic(dialog) ? 1 : 0, r.left, r.top, r.right,
             r.bottom);
    return std::string(text);
  };
  ASSERT_TRUE(wait_until(in_front)) << state();

  OwnWindow covering(placed, 20);
  cover = covering.window;
  ASSERT_NE(cover, nullptr);
  // Asked again at each look until it has it: the step needs the foreground, whatever took it.
  ASSERT_TRUE(wait_until([&] {
    pump_messages();
    if (GetForegroundWindow() == cover) return true;
    SetForegroundWindow(cover);
    return false;
  })) << "this test's own window did not take the foreground: " << state();
  post_command(bar_, IDM_OPTIONS);
  EXPECT_TRUE(wait_until(in_front)) << state();
  EXPECT_EQ(process_windows(quelto_.pid(), "#32770", kOptionsTitle, false).size(), 1u);
  covering.destroy();
  cover = nullptr;

  // As a click on its taskbar button does.
  ShowWindow(dialog, SW_MINIMIZE);
  ASSERT_TRUE(wait_until([&] { return IsIconic(dialog) != FALSE; })) << state();
  post_command(bar_, IDM_OPTIONS);
  EXPECT_TRUE(wait_until(in_front)) << state();
  EXPECT_EQ(process_windows(quelto_.pid(), "#32770", kOptionsTitle, false).size(), 1u);
}

TEST_F(Options, DebugBoxStartsAndStopsTheTraceAtOnce) {
  start(settings_file());
  HWND dialog = open_options();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(wait_until([&] { return check_state(dialog, IDC_OPT_DEBUG) == BST_UNCHECKED; }));
  EXPECT_EQ(quelto_.count_lines("Opt ["), 0u);

  post_click(dialog, IDC_OPT_DEBUG);
  PostMessageA(dialog, WM_NULL, 0, 0);
  EXPECT_TRUE(quelto_.wait_line("Opt [WM_NULL]\n"));

  // A real click on a free point of the dialog brings the frequent mouse messages, which stay out.
  RECT client = client_rect_on_screen(dialog);
  size_t from = quelto_.line_count();
  click_at(client.left + 4, client.bottom - 4);
  EXPECT_TRUE(quelto_.wait_line("Opt [WM_LBUTTONUP]\n", 5000, from));
  for (const char* name : {"WM_MOUSEMOVE", "WM_SETCURSOR", "WM_NCHITTEST", "WM_NCMOUSEMOVE"})
    EXPECT_EQ(quelto_.count_lines(std::string("Opt [") + name + "]"), 0u) << name;

  // The click that clears the flag is the last message traced.
  from = quelto_.line_count();
  post_click(dialog, IDC_OPT_DEBUG);
  ASSERT_TRUE(quelto_.wait_line("Opt [WM_COMMAND]\n", 5000, from));
  PostMessageA(dialog, WM_NULL, 0, 0);
  post_command(dialog, IDCANCEL);
  ASSERT_TRUE(options_closed());
  std::vector<std::string> lines = quelto_.lines();
  size_t last_command = 0;
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i] == "Opt [WM_COMMAND]\n") last_command = i;
  for (size_t i = last_command + 1; i < lines.size(); ++i)
    EXPECT_NE(lines[i].compare(0, 5, "Opt ["), 0) << lines[i];
}

// With seconds the uptime form ends in "<n>s", without them in "<n>m".
bool shows_seconds(const std::string& uptime) { return !uptime.empty() && uptime.back() == 's'; }

TEST_F(Options, StartWithoutSecondsShowsTheShortForm) {
  start(settings_file(0, 200, 0, 0, 0, 0));
  // The template's "0" until the first sample, which a loaded machine may bring late; a sample's
  // text ends in its last unit.
  std::string text;
  EXPECT_TRUE(wait_until([&] {
    text = control_text(bar_, IDC_BAR_UPTIME);
    return !text.empty() && isalpha((unsigned char)text.back());
  })) << text;
  EXPECT_FALSE(shows_seconds(text)) << text;
  EXPECT_EQ(text.back(), 'm') << text;
}

// Clicked with the real pointer. The flags act from the click on: the uptime field takes the
// new form (and source) at its next sample, while the label follows only at OK, and the file
// holds both flags after the OK's save.
TEST_F(Options, LoginAndSecondsBoxesClickedForReal) {
  start(settings_file());
  ASSERT_TRUE(wait_until([&] { return shows_seconds(control_text(bar_, IDC_BAR_UPTIME)); }));
  HWND dialog = open_options();
  ASSERT_NE(dialog, nullptr);
  // The lower box first: the tooltip that the pointer raises shows below it.
  for (int id : {IDC_OPT_SECONDS, IDC_OPT_LOGIN}) {
    int was = id == IDC_OPT_LOGIN ? BST_UNCHECKED : BST_CHECKED;
    ASSERT_TRUE(wait_until([&] { return check_state(dialog, id) == was; })) << id;
    RECT r = window_rect(GetDlgItem(dialog, id));
    click_at(r.left + 20, (r.top + r.bottom) / 2);
    EXPECT_TRUE(wait_until([&] { return check_state(dialog, id) != was; })) << id;
  }
  EXPECT_TRUE(wait_until([&] { return !shows_seconds(control_text(bar_, IDC_BAR_UPTIME)); }, 3000))
      << control_text(bar_, IDC_BAR_UPTIME);
  EXPECT_EQ(control_text(bar_, IDC_BAR_UPTIME_LABEL), "Uptime");
  std::string bytes = read_file(box_.ini);
  EXPECT_EQ(ini_value(bytes, "login_uptime"), "0");
  EXPECT_EQ(ini_value(bytes, "uptime_seconds"), "1");

  post_click(dialog, IDOK);
  ASSERT_TRUE(options_closed());
  EXPECT_TRUE(wait_until([&] { return control_text(bar_, IDC_BAR_UPTIME_LABEL) == "Login"; }));
  EXPECT_TRUE(wait_until([&] { return read_file(box_.ini) == settings_file(0, 200, 0, 0, 1, 0); }))
      << read_file(box_.ini);
  EXPECT_FALSE(shows_seconds(control_text(bar_, IDC_BAR_UPTIME)));
}

struct Rgb {
  int r, g, b;
};

Rgb chooser_rgb(HWND chooser) {
  return {atoi(control_text(chooser, kChooserRed).c_str()),
          atoi(control_text(chooser, kChooserGreen).c_str()),
          atoi(control_text(chooser, kChooserBlue).c_str())};
}

void set_chooser_rgb(HWND chooser, Rgb c) {
  set_text(chooser, kChooserRed, std::to_string(c.r));
  set_text(chooser, kChooserGreen, std::to_string(c.g));
  set_text(chooser, kChooserBlue, std::to_string(c.b));
}

TEST_F(Options, BrowseOpensTheChooserAtItsPlaceWithTheCurrentColour) {
  start(settings_file());
  HWND dialog = open_options();
  ASSERT_NE(dialog, nullptr);
  const struct {
    int browse_id;
    Rgb want;
  } cases[] = {{IDC_OPT_FG_BROWSE, {0x55, 0xFF, 0x55}}, {IDC_OPT_BG_BROWSE, {0x55, 0x55, 0x55}}};
  for (const auto& c : cases) {
    HWND chooser = open_chooser(dialog, c.browse_id);
    ASSERT_NE(chooser, nullptr);
    RECT r = window_rect(chooser);
    EXPECT_EQ(r.left, 400);
    EXPECT_EQ(r.top, 300);
    Rgb got = chooser_rgb(chooser);
    EXPECT_EQ(got.r, c.want.r);
    EXPECT_EQ(got.g, c.want.g);
    EXPECT_EQ(got.b, c.want.b);
    // Having no owner, the chooser leaves the dialog usable.
    EXPECT_TRUE(IsWindowEnabled(dialog));
    post_command(chooser, kChooserCancel);
    ASSERT_TRUE(chooser_closed());
  }
}

TEST_F(Options, ChooserOkWritesTheEditEvenBlackAndCancelLeavesIt) {
  start(settings_file());
  HWND dialog = open_options();
  ASSERT_NE(dialog, nullptr);

  HWND chooser = open_chooser(dialog, IDC_OPT_BG_BROWSE);
  ASSERT_NE(chooser, nullptr);
  set_chooser_rgb(chooser, {0x12, 0x34, 0x56});
  post_command(chooser, kChooserOk);
  EXPECT_TRUE(wait_until([&] { return control_text(dialog, IDC_OPT_BG_EDIT) == " 0x563412"; }))
      << control_text(dialog, IDC_OPT_BG_EDIT);
  ASSERT_TRUE(chooser_closed());
  // Only the edit changed: the bar keeps its background until OK.
  EXPECT_TRUE(field_painted(bar_, IDC_BAR_UPTIME, 0x55FF55, 0x555555));

  // Cancel, checked once the next chooser is up, which the dialog opens only after the
  // previous one's result has been handled; then OK on black.
  chooser = open_chooser(dialog, IDC_OPT_BG_BROWSE);
  ASSERT_NE(chooser, nullptr);
  set_chooser_rgb(chooser, {0, 0, 0});
  post_command(chooser, kChooserCancel);
  ASSERT_TRUE(chooser_closed());
  chooser = open_chooser(dialog, IDC_OPT_BG_BROWSE);
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(control_text(dialog, IDC_OPT_BG_EDIT), " 0x563412");
  set_chooser_rgb(chooser, {0, 0, 0});
  post_command(chooser, kChooserOk);
  EXPECT_TRUE(wait_until([&] { return control_text(dialog, IDC_OPT_BG_EDIT) == " 0x000000"; }))
      << control_text(dialog, IDC_OPT_BG_EDIT);
  ASSERT_TRUE(chooser_closed());

  post_command(dialog, IDOK);
  ASSERT_TRUE(options_closed());
  EXPECT_TRUE(wait_until([&] { return field_painted(bar_, IDC_BAR_UPTIME, 0x55FF55, 0x000000); }));
  EXPECT_TRUE(wait_until([&] { return ini_value(read_file(box_.ini), "editbg") == "0x000000"; }))
      << read_file(box_.ini);
}

// The custom colour cells are painted inside control 721 of the chooser.
bool custom_cells_show(HWND chooser, COLORREF color) {
  return capture(window_rect(GetDlgItem(chooser, 721))).contains(color);
}

TEST_F(Options, CustomColoursOfOneChooserAppearInTheNext) {
  start(settings_file());
  HWND dialog = open_options();
  ASSERT_NE(dialog, nullptr);
  const COLORREF custom = RGB(0x12, 0x34, 0x56);
  HWND chooser = open_chooser(dialog, IDC_OPT_FG_BROWSE);
  ASSERT_NE(chooser, nullptr);
  ASSERT_TRUE(wait_until([&] { return custom_cells_show(chooser, 0x000000); }));
  EXPECT_FALSE(custom_cells_show(chooser, custom));
  set_chooser_rgb(chooser, {0x12, 0x34, 0x56});
  post_command(chooser, kChooserAddCustom);
  EXPECT_TRUE(wait_until([&] { return custom_cells_show(chooser, custom); }));
  post_command(chooser, kChooserCancel);
  ASSERT_TRUE(chooser_closed());

  // The other Browse button, so the same array serves both.
  chooser = open_chooser(dialog, IDC_OPT_BG_BROWSE);
  ASSERT_NE(chooser, nullptr);
  EXPECT_TRUE(wait_until([&] { return custom_cells_show(chooser, custom); }));
}

TEST_F(Options, BarKeepsRefreshingWhileDialogAndChooserAreOpen) {
  start(settings_file());
  HWND dialog = open_options();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(bar_refreshes());
  HWND chooser = open_chooser(dialog, IDC_OPT_FG_BROWSE);
  ASSERT_NE(chooser, nullptr);
  EXPECT_TRUE(bar_refreshes());
}

}  // namespace

namespace {

class OptionsFootprint : public ::testing::Test {
 protected:
  void SetUp() override {
    box_ = make_sandbox();
    ASSERT_TRUE(write_file(box_.ini, settings_file()));
    ASSERT_TRUE(bar_.start(box_));
  }

  void TearDown() override {
    for (HWND w : process_windows(bar_.pid(), "#32770", kOptionsTitle)) post_command(w, IDCANCEL);
  }

  bool open_and_accept() {
    return open_and_end_dialog(bar_.bar(), bar_.pid(), IDM_OPTIONS, kOptionsTitle, IDOK);
  }

  Sandbox box_;
  GdiTracedBar bar_;
};

TEST_F(OptionsFootprint, ThreeHundredOpenAcceptCyclesDoNotKeepAddingGdiObjects) {
  GdiStretches gdi;
  ASSERT_TRUE(gdi_stretches(bar_, 100, [&] { return open_and_accept(); }, &gdi));
  printf("GDI objects after 100, 200 and 300 open-OK cycles: %d, %d, %d\n", gdi.counts[0],
         gdi.counts[1], gdi.counts[2]);
  EXPECT_FALSE(gdi.leaks()) << "the count grew in every stretch of 100 cycles";
}

}  // namespace
