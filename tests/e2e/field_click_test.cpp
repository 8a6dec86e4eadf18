// Clicks on the key letters and the uptime field, and the fields' message trace.
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdio.h>

#include <string>

#include "harness.h"

using namespace e2e;

namespace {

// The colours of a lit key letter: its own text colour on the data fields' background.
constexpr COLORREF kLitText = 0xFFFF55;
constexpr COLORREF kFieldBack = 0x555555;

std::string handle_hex(HWND window) {
  char text[16];
  snprintf(text, sizeof text, "%X", (unsigned)(UINT_PTR)window);
  return text;
}

std::string field_line(HWND field, const char* message) {
  return "QueltoSC [" + handle_hex(field) + "]: [" + message + "]";
}

POINT center_of(HWND window) {
  RECT r = window_rect(window);
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

void post_click(HWND field) {
  PostMessageA(field, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
  PostMessageA(field, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
}

// What a double click delivers: press, release, double-click press, release.
void post_double_click(HWND field) {
  post_click(field);
  PostMessageA(field, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(3, 3));
  PostMessageA(field, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
}

std::string other_case(const std::string& letter) {
  char c = letter.empty() ? 0 : letter[0];
  return std::string(1, islower((unsigned char)c) ? (char)toupper(c) : (char)tolower(c));
}

class FieldClickTest : public ::testing::Test {
 protected:
  void SetUp() override { box_ = make_sandbox(); }
  void TearDown() override {
    if (process_.running()) process_.close(10000);
  }

  HWND start(unsigned debug) {
    EXPECT_TRUE(write_file(box_.ini, settings_file(0, 300, 0, 0, 0, 1, 0x55FF55, 0x555555,
                                                   4309829, debug)));
    EXPECT_TRUE(process_.start(box_));
    HWND bar = process_.wait_bar();
    EXPECT_NE(bar, nullptr);
    return bar;
  }

  Sandbox box_;
  Process process_;
};

struct LockCase {
  const char* name;
  int id;
  char letter;
};

class LockLetterClick : public FieldClickTest, public ::testing::WithParamInterface<LockCase> {};

// The program injects the key events and stays running throughout, so the system's toggle
// state holds between the clicks; an even number of clicks leaves the key as it was found.
TEST_P(LockLetterClick, ClickTogglesTheKeyAndTheLetterFollows) {
  HWND bar = start(1);
  HWND field = GetDlgItem(bar, GetParam().id);
  const char lower[2] = {GetParam().letter, 0};
  // The letter is rewritten from the key's state from the first refresh tick on.
  std::string before;
  ASSERT_TRUE(wait_until(
      [&] {
        before = window_text(field);
        return before == lower || before == other_case(lower);
      },
      3000));

  post_click(field);
  EXPECT_TRUE(wait_until([&] { return window_text(field) == other_case(before); }, 3000))
      << "letter after one click: " << window_text(field);
  // Lit (upper case), the letter is painted in the lit colour on the fields' background;
  // unlit, in the dialog's own colours. One of the two states is on the screen after each click.
  auto painted_as_its_state = [&] {
    bool lit = isupper((unsigned char)window_text(field)[0]) != 0;
    return wait_until([&] {
      Capture shot = capture(client_rect_on_screen(field));
      return !shot.pixels.empty() && shot.contains(kLitText) == lit &&
             (shot.at(0, 0) == kFieldBack) == lit;
    }, 3000);
  };
  EXPECT_TRUE(painted_as_its_state()) << window_text(field);

  post_click(field);
  EXPECT_TRUE(wait_until([&] { return window_text(field) == before; }, 3000))
      << "letter after a second click: " << window_text(field);
  EXPECT_TRUE(painted_as_its_state()) << window_text(field);

  // Both releases of a double click act: the key ends as it was.
  size_t from = process_.line_count();
  post_double_click(field);
  EXPECT_TRUE(wait_until(
      [&] { return process_.count_lines(field_line(field, "WM_LBUTTONUP"), from) == 2; }, 3000));
  EXPECT_EQ(process_.count_lines(field_line(field, "WM_LBUTTONDBLCLK"), from), 1u);
  Sleep(750);  // three refresh ticks
  EXPECT_EQ(window_text(field), before);
}

INSTANTIATE_TEST_SUITE_P(Keys, LockLetterClick,
                         ::testing::Values(LockCase{"CapsLock", 1014, 'c'},
                                           LockCase{"NumLock", 1015, 'n'},
                                           LockCase{"ScrollLock", 1016, 's'}),
                         [](const ::testing::TestParamInfo<LockCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(FieldClickTest, UptimeClickSwitchesTheLabelAndSavesTheMode) {
  HWND bar = start(0);
  HWND field = GetDlgItem(bar, 1006);
  ASSERT_TRUE(wait_until([&] { return control_text(bar, 1007) == "Uptime"; }, 3000));
  for (const char* expected : {"1", "0", "1"}) {
    SCOPED_TRACE(expected);
    post_click(field);
    const char* label = expected[0] == '1' ? "Login" : "Uptime";
    EXPECT_TRUE(wait_until([&] { return control_text(bar, 1007) == label; }, 3000))
        << "label: " << control_text(bar, 1007);
    EXPECT_TRUE(wait_until(
        [&] { return ini_value(read_file(box_.ini), "login_uptime") == expected; }, 3000));
  }
  // A double click is two releases, and each one switches: the file tells after each of them.
  PostMessageA(field, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
  PostMessageA(field, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
  EXPECT_TRUE(wait_until(
      [&] { return ini_value(read_file(box_.ini), "login_uptime") == "0"; }, 3000));
  EXPECT_EQ(control_text(bar, 1007), "Uptime");
  PostMessageA(field, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(3, 3));
  PostMessageA(field, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
  EXPECT_TRUE(wait_until(
      [&] { return ini_value(read_file(box_.ini), "login_uptime") == "1"; }, 3000));
  EXPECT_EQ(control_text(bar, 1007), "Login");
}

TEST_F(FieldClickTest, TraceNamesTheFieldForClicksButNotForPointerMoves) {
  HWND bar = start(1);
  HWND field = GetDlgItem(bar, 1006);
  POINT at = center_of(field);

  size_t from = process_.line_count();
  click_at(at.x, at.y, 1);
  EXPECT_TRUE(process_.wait_line(field_line(field, "WM_LBUTTONDOWN"), 5000, from));
  EXPECT_TRUE(process_.wait_line(field_line(field, "WM_LBUTTONUP"), 5000, from));

  // Moves over the field, then a real click as a marker: input arrives in order, so once the
  // click's release is traced every move before it has been handled. (Its press may count as
  // the second of a double click.)
  from = process_.line_count();
  for (int dx : {-6, -3, 0, 3, 6, 0}) move_to(at.x + dx, at.y);
  click_at(at.x, at.y, 1);
  ASSERT_TRUE(process_.wait_line(field_line(field, "WM_LBUTTONUP"), 5000, from));
  for (const char* excluded : {"WM_MOUSEMOVE", "WM_SETCURSOR", "WM_NCHITTEST", "WM_NCMOUSEMOVE",
                               "WM_SETTEXT", "WM_TIMER", "WM_CTLCOLORSTATIC"}) {
    EXPECT_EQ(process_.count_lines(std::string("QueltoSC [") + handle_hex(field) + "]: [" +
                                       excluded + "]",
                                   from),
              0u)
        << excluded;
  }
  // A click on one field is traced under that field's handle only.
  for (int id : {1014, 1015, 1016}) {
    HWND other = GetDlgItem(bar, id);
    EXPECT_EQ(process_.count_lines(field_line(other, "WM_LBUTTONDOWN"), 0), 0u) << id;
  }
}

}  // namespace
