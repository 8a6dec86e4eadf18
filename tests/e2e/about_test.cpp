// The About box and its link, driven on the real program with the real pointer.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "resource.h"

namespace {

using namespace e2e;

const char kAboutTitle[] = "About Quelto";
constexpr COLORREF kLinkColor = 0xC00000;

int brightness(COLORREF c) { return GetRValue(c) + GetGValue(c) + GetBValue(c); }

// How the link's text looks on the screen.
struct LinkLook {
  COLORREF darkest = CLR_INVALID;  // the text's own colour, where the glyphs are solid
  int link_pixels = 0;             // pixels exactly in the link colour
  bool underlined = false;         // a row of link colour across the whole text
};

LinkLook link_look(HWND link) {
  Capture shot = capture(window_rect(link));
  LinkLook look;
  if (shot.pixels.empty()) return look;
  COLORREF back = shot.at(shot.width - 1, shot.height - 1);
  int left = shot.width, right = -1;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      COLORREF c = shot.at(x, y);
      if (c == kLinkColor) ++look.link_pixels;
      if (c == back) continue;
      if (look.darkest == CLR_INVALID || brightness(c) < brightness(look.darkest)) look.darkest = c;
      if (x < left) left = x;
      if (x > right) right = x;
    }
  }
  if (right < left) return look;
  // Glyphs leave gaps in every row; only an underline is solid from the first to the last
  // column of ink (allowing the odd blended pixel at its ends).
  for (int y = 0; y < shot.height && !look.underlined; ++y) {
    int solid = 0;
    for (int x = left; x <= right; ++x) solid += shot.at(x, y) == kLinkColor;
    look.underlined = solid >= (right - left + 1) - 2;
  }
  return look;
}

std::string color_name(COLORREF color) {
  char text[16];
  snprintf(text, sizeof text, "0x%06lX", (unsigned long)color);
  return text;
}

// The pointer's picture as the X server shows it: "xhot yhot width height checksum". Cursor
// handles of another process cannot be read here, so a native helper asks X.
std::string screen_cursor() {
  std::string out = scratch_unix_path("cursor");
  std::string command = std::string("/bin/sh -c \"'") + QUELTO_FIXTURE_DIR_UNIX + "/x_cursor' > '" + out +
                        ".part'; mv '" + out + ".part' '" + out + "'\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  std::vector<char> line(command.begin(), command.end());
  line.push_back(0);
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return "";
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  std::string path = to_windows_path(out);
  std::string picture;
  wait_until([&] { return file_exists(path); }, 5000, 10);
  read_file(path, &picture);
  DeleteFileA(path.c_str());
  return picture;
}

// The picture X shows for one of the system cursors: the pointer over a window of ours whose
// class asks for that cursor. The link's cursor is compared with it as X draws both.
LRESULT CALLBACK reference_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  return DefWindowProcA(window, message, w, l);
}

std::string reference_cursor(LPCSTR id) {
  static int serial = 0;
  char class_name[32];
  snprintf(class_name, sizeof class_name, "QueltoTestCursor%d", ++serial);
  WNDCLASSA wc = {};
  wc.lpfnWndProc = reference_proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hCursor = LoadCursorA(nullptr, id);
  wc.hbrBackground = (HBRUSH)GetStockObject(GRAY_BRUSH);
  wc.lpszClassName = class_name;
  if (!RegisterClassA(&wc)) return "";
  HWND window = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, class_name, "", WS_POPUP | WS_VISIBLE, 700,
                                500, 80, 60, nullptr, nullptr, wc.hInstance, nullptr);
  move_to(740, 530);
  std::string picture;
  // The cursor is set while this thread handles the pointer's messages.
  for (int i = 0; i < 3; ++i) {
    DWORD until = GetTickCount() + 300;
    while (GetTickCount() < until) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      Sleep(10);
    }
    picture = screen_cursor();
  }
  DestroyWindow(window);
  UnregisterClassA(class_name, wc.hInstance);
  return picture;
}

POINT center(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// The scheme of the product address ("https" of "https://...").
std::string address_scheme() {
  std::string address = QUELTO_HOMEPAGE;
  return address.substr(0, address.find(':'));
}

class About : public ::testing::Test {
 protected:
  void SetUp() override {
    box_ = make_sandbox();
    ASSERT_TRUE(write_file(box_.ini, settings_file()));
  }

  void TearDown() override {
    for (HWND w : process_windows(quelto_.pid(), "#32770", kAboutTitle)) post_command(w, IDOK);
    if (quelto_.bar()) quelto_.close();
    move_to(5, 5);
  }

  void start(const StartOptions& options = StartOptions()) {
    ASSERT_TRUE(quelto_.start(box_, options));
    ASSERT_NE(quelto_.wait_bar(), nullptr);
  }

  std::vector<HWND> about_boxes() { return process_windows(quelto_.pid(), "#32770", kAboutTitle); }

  // Posted: the box is modal and a sent command would wait until it ends.
  HWND open_about() {
    size_t before = about_boxes().size();
    post_command(quelto_.bar(), IDM_ABOUT);
    HWND found = nullptr;
    wait_until([&] {
      std::vector<HWND> boxes = about_boxes();
      if (boxes.size() <= before) return false;
      for (HWND w : boxes) {
        if (!known(w)) found = w;
      }
      return found != nullptr;
    });
    if (found) opened_.push_back(found);
    return found;
  }

  bool known(HWND w) {
    for (HWND seen : opened_)
      if (seen == w) return true;
    return false;
  }

  bool closed(HWND about) {
    return wait_until([&] { return !IsWindow(about); });
  }

  Sandbox box_;
  Process quelto_;
  std::vector<HWND> opened_;
};

TEST_F(About, ShowsTheVersionAndTheAddressInLinkColourFromTheStart) {
  start();
  HWND about = open_about();
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(control_text(about, IDC_ABOUT_VERSION), QUELTO_VERSION_TEXT);
  EXPECT_EQ(control_text(about, IDC_ABOUT_LINK), QUELTO_HOMEPAGE);
  HWND link = GetDlgItem(about, IDC_ABOUT_LINK);
  LinkLook look;
  EXPECT_TRUE(wait_until([&] {
    look = link_look(link);
    return look.darkest == kLinkColor;
  })) << color_name(look.darkest);
  EXPECT_GT(look.link_pixels, 20);
  EXPECT_FALSE(look.underlined);
  // The other texts keep the dialog's own colour.
  HWND version = GetDlgItem(about, IDC_ABOUT_VERSION);
  EXPECT_EQ(capture(window_rect(version)).count(kLinkColor), 0u);
}

TEST_F(About, PointerOverTheLinkUnderlinesItAndShowsTheHandUntilItLeaves) {
  start();
  HWND about = open_about();
  ASSERT_NE(about, nullptr);
  HWND link = GetDlgItem(about, IDC_ABOUT_LINK);
  RECT r = window_rect(link);
  ASSERT_TRUE(wait_until([&] { return link_look(link).darkest == kLinkColor; }));
  ASSERT_FALSE(link_look(link).underlined);
  const std::string hand = reference_cursor(IDC_HAND), arrow = reference_cursor(IDC_ARROW);
  ASSERT_FALSE(hand.empty());
  ASSERT_NE(hand, arrow);
  // Over the box's own background: the arrow.
  move_to(r.left + 6, r.bottom + 15);
  EXPECT_TRUE(wait_until([&] { return screen_cursor() == arrow; }, 3000, 100)) << screen_cursor();

  // Onto the text near its left end, where the address certainly has ink.
  move_to(r.left + 6, (r.top + r.bottom) / 2);
  EXPECT_TRUE(wait_until([&] { return link_look(link).underlined; }));
  EXPECT_EQ(link_look(link).darkest, kLinkColor);
  EXPECT_TRUE(wait_until([&] { return screen_cursor() == hand; }, 3000, 100)) << screen_cursor();

  // Moving within the control keeps it; the first move outside ends it.
  move_to(r.left + 20, (r.top + r.bottom) / 2);
  Sleep(200);
  EXPECT_TRUE(link_look(link).underlined);
  move_to(r.left + 20, r.bottom + 15);
  EXPECT_TRUE(wait_until([&] { return !link_look(link).underlined; }));
  EXPECT_EQ(link_look(link).darkest, kLinkColor);
  EXPECT_TRUE(wait_until([&] { return screen_cursor() == arrow; }, 3000, 100)) << screen_cursor();

  // And back on again.
  move_to(r.left + 10, (r.top + r.bottom) / 2);
  EXPECT_TRUE(wait_until([&] { return link_look(link).underlined; }));
}

// The address's scheme handed to a recording stand-in for the "open" verb, the old command put
// back afterwards.
class AboutOpen : public About {
 protected:
  void SetUp() override {
    About::SetUp();
    record_ = box_.dir + "\\opened.txt";
    key_ = address_scheme() + "\\shell\\open\\command";
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    char old[1024];
    DWORD size = sizeof old, type = 0;
    if (RegQueryValueExA(key, nullptr, nullptr, &type, (BYTE*)old, &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
      had_old_ = true;
      old_ = old;
    }
    std::string command = "\"" + fixture_path("open_handler.exe") + "\" \"" + record_ + "\" \"%1\"";
    RegSetValueExA(key, nullptr, 0, REG_SZ, (const BYTE*)command.c_str(), command.size() + 1);
    RegCloseKey(key);
  }

  void TearDown() override {
    About::TearDown();
    HKEY key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key_.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    if (had_old_)
      RegSetValueExA(key, nullptr, 0, REG_SZ, (const BYTE*)old_.c_str(), old_.size() + 1);
    else
      RegDeleteValueA(key, nullptr);
    RegCloseKey(key);
  }

  std::string record_, key_, old_;
  bool had_old_ = false;
};

TEST_F(AboutOpen, AClickOnTheLinkOpensTheAddressAndTheBoxStaysOpen) {
  start();
  HWND about = open_about();
  ASSERT_NE(about, nullptr);
  RECT r = window_rect(GetDlgItem(about, IDC_ABOUT_LINK));
  click_at(r.left + 6, (r.top + r.bottom) / 2);
  EXPECT_TRUE(wait_until([&] { return file_exists(record_); }, 10000));
  EXPECT_TRUE(wait_until([&] { return read_file(record_) == std::string(QUELTO_HOMEPAGE) + "\n"; }))
      << read_file(record_);
  Sleep(300);
  EXPECT_TRUE(IsWindow(about));
  EXPECT_TRUE(IsWindowVisible(about));
  // A click beside the text but off the control opens nothing.
  click_at(r.right + 10, r.bottom + 10);
  Sleep(500);
  EXPECT_EQ(read_file(record_), std::string(QUELTO_HOMEPAGE) + "\n");
}

struct CloseCase {
  const char* name;
  std::function<void(HWND about)> close;
};

class AboutClose : public About, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(AboutClose, EndsTheBoxAndTheBarRunsOn) {
  start();
  HWND about = open_about();
  ASSERT_NE(about, nullptr);
  Sleep(200);
  GetParam().close(about);
  EXPECT_TRUE(closed(about));
  EXPECT_TRUE(quelto_.running());
  EXPECT_TRUE(IsWindowVisible(quelto_.bar()));
}

void press(HWND about, const char* key) {
  SetForegroundWindow(about);
  xdotool(std::string("key ") + key);
}

INSTANTIATE_TEST_SUITE_P(
    About, AboutClose,
    ::testing::Values(
        CloseCase{"close_button",
                  [](HWND about) {
                    POINT p = center(window_rect(GetDlgItem(about, IDOK)));
                    click_at(p.x, p.y);
                  }},
        CloseCase{"enter", [](HWND about) { press(about, "Return"); }},
        CloseCase{"escape", [](HWND about) { press(about, "Escape"); }},
        CloseCase{"close_box",
                  [](HWND about) {
                    RECT r = window_rect(about);
                    int frame = GetSystemMetrics(SM_CXDLGFRAME);
                    int button = GetSystemMetrics(SM_CXSIZE);
                    int caption = GetSystemMetrics(SM_CYCAPTION);
                    click_at(r.right - frame - button / 2 - 1, r.top + frame + caption / 2);
                  }}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return info.param.name; });

TEST_F(About, TwoBoxesOpenAtOnceEachClosesOnItsOwnAndTheBarRefreshesMeanwhile) {
  start();
  HWND first = open_about();
  ASSERT_NE(first, nullptr);
  HWND second = open_about();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(about_boxes().size(), 2u);

  // The uptime in seconds moves on while both boxes are open.
  std::string uptime = control_text(quelto_.bar(), IDC_BAR_UPTIME);
  EXPECT_TRUE(wait_until([&] { return control_text(quelto_.bar(), IDC_BAR_UPTIME) != uptime; }, 5000))
      << uptime;
  EXPECT_TRUE(IsWindowEnabled(quelto_.bar()));

  post_command(second, IDOK);
  EXPECT_TRUE(closed(second));
  EXPECT_TRUE(IsWindowVisible(first));
  // The first one still answers.
  post_command(first, IDCANCEL);
  EXPECT_TRUE(closed(first));
  EXPECT_TRUE(quelto_.running());
}

// Each box makes an underlined font for the hot link; it must go with the box.
class AboutFootprint : public ::testing::Test {
 protected:
  void SetUp() override {
    box_ = make_sandbox();
    ASSERT_TRUE(write_file(box_.ini, settings_file()));
    ASSERT_TRUE(bar_.start(box_));
  }

  void TearDown() override {
    for (HWND w : process_windows(bar_.pid(), "#32770", kAboutTitle)) post_command(w, IDOK);
  }

  bool open_and_close() {
    return open_and_end_dialog(bar_.bar(), bar_.pid(), IDM_ABOUT, kAboutTitle, IDOK);
  }

  Sandbox box_;
  GdiTracedBar bar_;
};

TEST_F(AboutFootprint, ThreeHundredOpenCloseCyclesDoNotKeepAddingGdiObjects) {
  GdiStretches gdi;
  ASSERT_TRUE(gdi_stretches(bar_, 100, [&] { return open_and_close(); }, &gdi));
  printf("GDI objects after 100, 200 and 300 About open-close cycles: %d, %d, %d\n",
         gdi.counts[0], gdi.counts[1], gdi.counts[2]);
  EXPECT_FALSE(gdi.leaks()) << "the count grew in every stretch of 100 cycles";
}

}  // namespace
