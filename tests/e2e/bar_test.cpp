// The bar as the user sees it: caption, placement, title-bar toggle, relocation, dragging,
// topmost band, painted colours, the message trace and the commands it ignores.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "harness.h"

using namespace e2e;

namespace {

// A top-left corner in screen coordinates, compared with the left and top of the window's
// rectangle.
struct Corner {
  int x, y;
};

// RECT has no equality operator, so the tests compare rectangles through this text, and a failed
// check then prints both sets of coordinates. Four 32-bit values of at most 11 characters each
// plus the punctuation stay well under 80.
std::string rect_text(const RECT& r) {
  char text[80];
  snprintf(text, sizeof text, "(%ld,%ld)-(%ld,%ld)", r.left, r.top, r.right, r.bottom);
  return text;
}

bool has_caption(HWND window) {
  // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME. Both must be set: a plain nonzero
  // test would also take a window with just a border for a captioned one.
  return (GetWindowLongA(window, GWL_STYLE) & WS_CAPTION) == WS_CAPTION;
}

// Round trip through the bar's queue: everything posted before has been handled.
void sync_with(HWND window) {
  DWORD_PTR result;
  // The wait ends after 5000 ms, or sooner when the window counts as hung. The outcome is not
  // passed on, so the caller continues either way.
  SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
}

class BarTest : public ::testing::Test {
 protected:
  void SetUp() override { box_ = make_sandbox(); }

  // Starts the program with this settings file (none when empty) and waits for the bar.
  HWND start(const std::string& ini_bytes, const StartOptions& options = StartOptions()) {
    if (!ini_bytes.empty()) {
      EXPECT_TRUE(write_file(box_.ini, ini_bytes));
    }
    EXPECT_TRUE(quelto_.start(box_, options));
    HWND bar = quelto_.wait_bar();
    // The fatal ASSERT macros need a function returning void, so failures here are only recorded.
    // That is why each test asserts again that the handle is not null before using it.
    EXPECT_NE(bar, nullptr);
    return bar;
  }

  std::string ini() { return read_file(box_.ini); }

  // Waits until the settings file holds this corner (and this tbar, when given).
  bool wait_saved(int x, int y, int tbar = -1) {
    // The file is read anew at each attempt, and all the values must match in the same reading.
    // Coordinates are compared in unsigned form: -100 would have to stand in the file as
    // 4294967196. A negative tbar leaves that key unchecked.
    return wait_until([&] {
      std::string bytes = ini();
      return ini_value(bytes, "x_pos") == std::to_string((unsigned)x) &&
             ini_value(bytes, "y_pos") == std::to_string((unsigned)y) &&
             (tbar < 0 || ini_value(bytes, "tbar") == std::to_string(tbar));
    });
  }

  // Members are destroyed in reverse order, so the process object goes before the sandbox its
  // program was started in. Keep this order.
  Sandbox box_;
  Process quelto_;
};

TEST_F(BarTest, CaptionNamesTheVersion) {
  HWND bar = start(settings_file(100, 300, 1));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(window_text(bar), "Quelto V1.21");
  EXPECT_TRUE(has_caption(bar));
}

// The position and tbar go into the settings file before the start; want is the corner expected
// both on screen and in the file afterwards. The name becomes the suffix of the test's name.
struct PlacementCase {
  const char* name;
  int x, y;
  unsigned tbar;
  Corner want;
};

class BarPlacement : public BarTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(BarPlacement, CornerLandsWhereSavedOrComesBackOnScreen) {
  const PlacementCase& c = GetParam();
  HWND bar = start(settings_file(c.x, c.y, c.tbar));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(has_caption(bar), c.tbar == 1);
  RECT r = window_rect(bar);
  EXPECT_EQ(r.left, c.want.x) << rect_text(r);
  EXPECT_EQ(r.top, c.want.y) << rect_text(r);
  // A corrected position has to be written back too: a start from (150, -100) must leave x_pos 0
  // and y_pos kScreenHeight - 100 in the file.
  EXPECT_TRUE(wait_saved(c.want.x, c.want.y, (int)c.tbar)) << ini();
}

// The cases pin the limit itself: x equal to the screen width is kept, one more is not. When
// either coordinate is out of range both are replaced, so a good x of 150 still becomes 0 if y is
// bad.
INSTANTIATE_TEST_SUITE_P(
    Bar, BarPlacement,
    ::testing::Values(PlacementCase{"captionless", 150, 320, 0, {150, 320}},
                      PlacementCase{"captioned", 150, 320, 1, {150, 320}},
                      PlacementCase{"x_at_width_passes", kScreenWidth, 320, 0, {kScreenWidth, 320}},
                      PlacementCase{"x_beyond_width", kScreenWidth + 1, 320, 0,
                                    {0, kScreenHeight - 100}},
                      PlacementCase{"y_beyond_height", 150, kScreenHeight + 1, 1,
                                    {0, kScreenHeight - 100}},
                      PlacementCase{"negative_y", 150, -100, 0, {0, kScreenHeight - 100}}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return info.param.name; });

TEST_F(BarTest, TitleBarToggleKeepsTheClientAreaAndSavesEachState) {
  HWND bar = start(settings_file(200, 300, 0));
  ASSERT_NE(bar, nullptr);
  const RECT window0 = window_rect(bar);
  const RECT client0 = client_rect_on_screen(bar);

  post_command(bar, 332);
  ASSERT_TRUE(wait_until([&] { return has_caption(bar); }));
  // The style bit can be visible before the window has been resized, so the rectangles are read
  // only after this round trip.
  sync_with(bar);
  RECT window1 = window_rect(bar);
  EXPECT_EQ(rect_text(client_rect_on_screen(bar)), rect_text(client0));
  // The caption is added above the client area: the top edge moves up, the bottom edge stays, and
  // the corner saved is that of the larger window.
  EXPECT_LT(window1.top, window0.top);
  EXPECT_EQ(window1.bottom, window0.bottom);
  EXPECT_TRUE(wait_saved(window1.left, window1.top, 1)) << ini();

  post_command(bar, 332);
  ASSERT_TRUE(wait_until([&] { return !has_caption(bar); }));
  sync_with(bar);
  // The second toggle must undo the first exactly; an offset left over here would make the bar
  // creep with every pair of toggles.
  EXPECT_EQ(rect_text(window_rect(bar)), rect_text(window0));
  EXPECT_EQ(rect_text(client_rect_on_screen(bar)), rect_text(client0));
  EXPECT_TRUE(wait_saved(window0.left, window0.top, 0)) << ini();
}

TEST_F(BarTest, RelocateCommandPutsTheBarAtTheLeftEdgeAndSaves) {
  // The fourth argument is the ontop setting, switched on so that the test can also see that the
  // move keeps the window topmost. The bar starts at (300, 400) and must end at (0, 100) with its
  // size unchanged.
  HWND bar = start(settings_file(300, 400, 0, 1));
  ASSERT_NE(bar, nullptr);
  const RECT before = window_rect(bar);
  post_command(bar, 337);
  ASSERT_TRUE(wait_until([&] {
    RECT r = window_rect(bar);
    return r.left == 0 && r.top == 100;
  })) << rect_text(window_rect(bar));
  RECT after = window_rect(bar);
  EXPECT_EQ(after.right - after.left, before.right - before.left);
  EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
  EXPECT_TRUE(GetWindowLongA(bar, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_TRUE(wait_saved(0, 100, 0)) << ini();
}

struct DragCase {
  const char* name;
  int id;  // the first separator when 65000
  bool moves;
  // Zero unless a case gives it, so the cases that leave it out run without a title bar.
  unsigned tbar = 0;
};

class BarDrag : public BarTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P(BarDrag, OnlyFreePointsDragTheCaptionlessBar) {
  const DragCase& c = GetParam();
  HWND bar = start(settings_file(200, 300, c.tbar));
  ASSERT_NE(bar, nullptr);
  HWND control = GetDlgItem(bar, c.id);
  ASSERT_NE(control, nullptr);
  const RECT before = window_rect(bar);
  RECT target = window_rect(control);
  int x = (target.left + target.right) / 2, y = (target.top + target.bottom) / 2;
  const int dx = 60, dy = 50;

  // The pointer presses at the control's centre, goes halfway and then the full distance, with
  // pauses so that the bar can handle each step. A captionless bar that starts at (200, 300) and
  // follows the drag ends at (260, 350).
  char args[200];
  snprintf(args, sizeof args,
           "mousemove %d %d sleep 0.3 mousedown 1 sleep 0.3 mousemove %d %d sleep 0.3 "
           "mousemove %d %d sleep 0.3 mouseup 1",
           x, y, x + dx / 2, y + dy / 2, x + dx, y + dy);
  xdotool(args);

  if (c.moves) {
    EXPECT_TRUE(wait_until([&] {
      RECT r = window_rect(bar);
      return r.left == before.left + dx && r.top == before.top + dy;
    }, 5000)) << rect_text(window_rect(bar));
    EXPECT_TRUE(wait_saved(before.left + dx, before.top + dy, (int)c.tbar)) << ini();
  } else {
    // No event marks a move that does not happen, so the test leaves a fixed time between two
    // round trips for an unwanted one to show.
    sync_with(bar);
    Sleep(500);
    sync_with(bar);
    EXPECT_EQ(rect_text(window_rect(bar)), rect_text(before));
    EXPECT_TRUE(wait_saved(before.left, before.top, (int)c.tbar)) << ini();
  }
}

INSTANTIATE_TEST_SUITE_P(Bar, BarDrag,
                         ::testing::Values(DragCase{"name_field", 1000, true},
                                           DragCase{"separator", 65000, true},
                                           DragCase{"label", 1001, false},
                                           DragCase{"data_field", 1003, false},
                                           // With the title bar shown only the caption drags.
                                           DragCase{"name_field_with_title_bar", 1000, false, 1},
                                           DragCase{"separator_with_title_bar", 65000, false, 1}),
                         [](const ::testing::TestParamInfo<DragCase>& info) {
                           return info.param.name;
                         });

class BarOntop : public BarTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(BarOntop, OntopDecidesTheTopmostBand) {
  HWND bar = start(settings_file(100, 300, 0, GetParam()));
  ASSERT_NE(bar, nullptr);
  // The masked style is turned into a bool first, because the bit itself is not 1 and would not
  // equal the result of the comparison.
  EXPECT_EQ((GetWindowLongA(bar, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, GetParam() == 1);
}

INSTANTIATE_TEST_SUITE_P(Bar, BarOntop, ::testing::Values(0u, 1u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                           return info.param ? std::string("ontop") : std::string("not_ontop");
                         });

// Colours are COLORREF values, with blue in the high byte and red in the low one: 0x20C0F0 is blue
// 20, green C0, red F0.
struct ColorCase {
  const char* name;
  unsigned editfg, editbg;
};

class BarColors : public BarTest, public ::testing::WithParamInterface<ColorCase> {};

// Background is sampled at the field's inner left edge, where centred text never reaches; the
// text colour must show up somewhere inside the field.
TEST_P(BarColors, FieldsArePaintedInTheirColours) {
  const ColorCase& c = GetParam();
  HWND bar = start(settings_file(100, 300, 0, 1, 0, 1, c.editfg, c.editbg));
  ASSERT_NE(bar, nullptr);
  struct {
    int id;
    // Field 1000 has the same colours in every case, whatever the file says; the other four must
    // follow editfg and editbg.
    COLORREF text, back;
  } fields[] = {{1000, 0xFFFF55, 0xAA0000}, {1005, c.editfg, c.editbg}, {1006, c.editfg, c.editbg},
                {1009, c.editfg, c.editbg}, {1013, c.editfg, c.editbg}};
  for (const auto& f : fields) {
    HWND control = GetDlgItem(bar, f.id);
    ASSERT_NE(control, nullptr);
    RECT area = client_rect_on_screen(control);
    // Some text to paint even before the first reading arrives; the refresh cycle replaces it.
    if (f.id != 1000) SendMessageA(control, WM_SETTEXT, 0, (LPARAM) "88");
    // Each attempt takes a new picture, and both colours must be found in the same one.
    bool painted = wait_until([&] {
      Capture shot = capture(area);
      return shot.at(1, shot.height / 2) == f.back && shot.contains(f.text);
    }, 5000, 100);
    Capture shot = capture(area);
    char seen[64];
    snprintf(seen, sizeof seen, "edge 0x%06lX", shot.at(1, shot.height / 2));
    EXPECT_TRUE(painted) << "field " << f.id << " " << seen;
  }
}

// The default colours read the same with red and blue swapped. The second case has three different
// bytes in each colour, so a swap would fail there.
INSTANTIATE_TEST_SUITE_P(Bar, BarColors,
                         ::testing::Values(ColorCase{"defaults", 0x55FF55, 0x555555},
                                           ColorCase{"from_file", 0x20C0F0, 0x402010}),
                         [](const ::testing::TestParamInfo<ColorCase>& info) {
                           return info.param.name;
                         });

// "Quelto: [name] 0000000F\n" for message 0x000F, whatever the name.
size_t trace_lines_for(const std::vector<std::string>& lines, unsigned message) {
  // The tail is 11 characters long, such as "] 0000000F" and its newline. The length check below
  // comes before the subtraction, which would wrap around on a shorter line.
  char tail[16];
  snprintf(tail, sizeof tail, "] %08X\n", message);
  size_t n = 0;
  for (const std::string& line : lines)
    if (line.rfind("Quelto: [", 0) == 0 && line.size() >= 12 &&
        line.compare(line.size() - 11, 11, tail) == 0)
      ++n;
  return n;
}

TEST_F(BarTest, DebugTraceShowsMessagesExceptTheFrequentOnes) {
  // The last argument turns the debug trace on.
  HWND bar = start(settings_file(100, 300, 0, 0, 0, 1, 0x55FF55, 0x555555, 4309829, 1));
  ASSERT_NE(bar, nullptr);
  // The excluded ones as they arrive for real (timer ticks, paints) and posted once each.
  const UINT excluded[] = {WM_SETCURSOR, WM_NCHITTEST,      WM_NCMOUSEMOVE, WM_TIMER,
                           WM_ENTERIDLE, WM_CTLCOLORSTATIC, WM_MOUSEWHEEL};
  for (UINT m : excluded) PostMessageA(bar, m, m == WM_TIMER ? 999 : 0, 0);
  // Posted messages are taken in order, so this one serves as a marker: once it has been traced,
  // the excluded ones posted before it have been through the queue.
  PostMessageA(bar, WM_NULL, 0, 0);
  ASSERT_TRUE(quelto_.wait_line("Quelto: [", 5000));
  ASSERT_TRUE(wait_until([&] { return trace_lines_for(quelto_.lines(), WM_NULL) > 0; }));
  // The refresh ticks paint the fields, however late a loaded machine brings them.
  EXPECT_TRUE(wait_until([&] { return trace_lines_for(quelto_.lines(), WM_PAINT) > 0; }));
  sync_with(bar);

  // All the counts below use this one copy. The lines for WM_PAINT and WM_MOVE show that tracing
  // works, without which the absence of the excluded messages would prove nothing.
  std::vector<std::string> lines = quelto_.lines();
  EXPECT_GT(trace_lines_for(lines, WM_PAINT), 0u);
  EXPECT_GT(trace_lines_for(lines, WM_MOVE), 0u);
  for (UINT m : excluded) EXPECT_EQ(trace_lines_for(lines, m), 0u) << std::hex << m;
}

TEST_F(BarTest, CommandsOutsideTheMenuRangeOrWithANotificationDoNothing) {
  HWND bar = start(settings_file(200, 300, 0, 0, 0, 1, 0x55FF55, 0x555555, 4309829, 1));
  ASSERT_NE(bar, nullptr);
  const RECT before = window_rect(bar);
  // Ids 332 and 337 toggle the title bar and relocate the bar when their code is 0, as the tests
  // above show; with a nonzero code they must not. The later entries have code 0 and test the id
  // alone.
  struct {
    int id, code;
  } ignored[] = {{331, 1}, {332, 1}, {337, 0xFFFF}, {333, 0}, {338, 0}, {1, 0}, {2, 0},
                 {1003, 0}, {330, 0}, {341, 0}};
  for (const auto& c : ignored) post_command(bar, c.id, c.code);
  sync_with(bar);
  Sleep(300);
  sync_with(bar);
  // Ids 1 and 2 are the standard IDOK and IDCANCEL, so this also checks that neither of them ended
  // the program.
  EXPECT_TRUE(quelto_.running());
  EXPECT_FALSE(has_caption(bar));
  EXPECT_EQ(rect_text(window_rect(bar)), rect_text(before));
  EXPECT_TRUE(wait_saved(before.left, before.top, 0)) << ini();
  // Each one is still traced with its notification code and id.
  for (const auto& c : ignored) {
    char line[80];
    snprintf(line, sizeof line, "WM_COMMAND: cmd: %08X, target: %08X\n", (unsigned)c.code,
             (unsigned)c.id);
    // No pair occurs twice in the list, so each line must appear exactly once. For {332, 1} it
    // reads cmd 00000001, target 0000014C.
    EXPECT_EQ(quelto_.count_lines(line), 1u) << line;
  }
}

}  // namespace
