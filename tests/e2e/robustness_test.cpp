// Bad settings files, unusual executable paths and racing starts: the program always comes up
// with its bar, runs with what the file rules give, and never leaves a file that is not exactly
// what its writer writes.
#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>

#include <algorithm>

#include "harness.h"
#include "resource.h"

using namespace e2e;

namespace {

const char* const kSaveFailed = " open: ";
const char* const kUnknown = "unknown: [";

// The values the program runs with, as its writer puts them in the file.
struct Values {
  int x = 0, y = 200;
  unsigned tbar = 0, ontop = 0, login_uptime = 0, uptime_seconds = 1;
  unsigned editfg = 0x55FF55, editbg = 0x555555, ci_attr = 4309829, debug = 0;

  std::string file() const {
    return settings_file(x, y, tbar, ontop, login_uptime, uptime_seconds, editfg, editbg, ci_attr, debug);
  }
  Values at(int new_x, int new_y) const {
    Values moved = *this;
    moved.x = new_x;
    moved.y = new_y;
    return moved;
  }
};

Values position(int x, int y) { return Values().at(x, y); }

// A line the reader takes in pieces of 127 bytes: how many pieces follow the first.
size_t later_pieces(size_t line_length) { return (line_length + 126) / 127 - 1; }

std::string garbage(size_t size) {
  std::string bytes;
  uint32_t state = 12345;
  while (bytes.size() < size) {
    state = state * 1103515245u + 12345u;
    char c = (char)(state >> 23);
    if (c != 0x1A) bytes += c;  // an end-of-file mark to a text-mode reader: left out
  }
  return bytes;
}

// All the bytes of a literal, NULs included.
template <size_t N>
std::string bytes_of(const char (&text)[N]) {
  return std::string(text, N - 1);
}

std::string utf16le(const std::string& text) {
  std::string out = "\xFF\xFE";
  for (char c : text) {
    out += c;
    out += '\0';
  }
  return out;
}

std::string utf16be(const std::string& text) {
  std::string out = "\xFE\xFF";
  for (char c : text) {
    out += '\0';
    out += c;
  }
  return out;
}

struct BadFileCase {
  const char* name;
  std::string (*bytes)();
  Values want;
  long unknown;  // lines traced as unrecognised; -1: not counted
};

const BadFileCase kBadFiles[] = {
    {"empty", [] { return std::string(); }, Values(), 0},
    {"binary_garbage", [] { return garbage(64 * 1024) + "\nx_pos=150\r\ny_pos=320\r\n"; },
     position(150, 320), -1},
    {"nul_bytes_only", [] { return std::string(1024 * 1024, '\0') + "\nx_pos=150\r\n"; },
     position(150, 200), 0},
    {"nul_bytes_in_lines", [] { return bytes_of("\0y_pos=999\r\nx_pos=150\0y_pos=999\r\ny_pos=320\r\ntbar=\0" "1\r\n"); },
     position(150, 320), 0},
    {"ten_megabyte_line",
     [] { return "x_pos=150" + std::string(10 * 1024 * 1024, '#') + "\r\ny_pos=320\r\n"; },
     position(150, 320), 0},
    {"lines_of_100000_characters",
     [] {
       // The first piece of each line holds its key; a key right after the first 127 bytes of
       // a comment starts a piece of its own and is read as well.
       return "x_pos=150" + std::string(100000, 'y') + "\r\n" + "#" + std::string(126, '-') + "y_pos=320" +
              std::string(100000, '#') + "\r\n";
     },
     position(150, 320), (long)later_pieces(9 + 100000 + 2)},
    {"numbers_out_of_range",
     [] {
       return std::string(
           "x_pos=-4294967295\r\n"           // negated modulo 2^32: 1
           "y_pos=+0320\r\n"                 // octal
           "tbar=99999999999999999999\r\n"   // too large: the largest 32-bit number
           "ontop=-1\r\n"
           "login_uptime=0x100000000\r\n"
           "uptime_seconds=0x\r\n"           // no hexadecimal digit: the 0 alone
           "editfg=0x123456789\r\n"
           "editbg=-1\r\n"
           "ci_attr=4294967296\r\n"
           "debug=-0\r\n");
     },
     [] {
       Values v = position(1, 208);
       v.tbar = 0xFFFFFFFF;
       v.ontop = v.login_uptime = 1;
       v.uptime_seconds = 0;
       v.editfg = v.editbg = v.ci_attr = 0xFFFFFFFF;
       return v;
     }(),
     0},
    {"position_overflows", [] { return std::string("x_pos=99999999999\r\ny_pos=50\r\n"); },
     position(0, kScreenHeight - 100), 0},
    {"cr_only_line_ends", [] { return std::string("x_pos=150\ry_pos=320\rtbar=1\r"); }, position(150, 200),
     0},
    // As Windows' own tools save a file: read through the mark, every line known.
    {"utf8_byte_order_mark", [] { return "\xEF\xBB\xBF" + position(150, 320).file(); }, position(150, 320), 0},
    {"utf16_file", [] { return utf16le(position(150, 320).file()); }, position(150, 320), 0},
    {"utf16be_file", [] { return utf16be(position(150, 320).file()); }, position(150, 320), 0},
};

class RobustnessBadFile : public ::testing::TestWithParam<BadFileCase> {};

std::string case_name(const ::testing::TestParamInfo<BadFileCase>& info) { return info.param.name; }

bool has_caption(HWND window) { return (GetWindowLongA(window, GWL_STYLE) & WS_CAPTION) == WS_CAPTION; }

}  // namespace

TEST_P(RobustnessBadFile, StartsWithWhatTheRulesGiveAndRewritesTheFileWhole) {
  const BadFileCase& c = GetParam();
  Sandbox box = make_sandbox();
  ASSERT_TRUE(write_file(box.ini, c.bytes()));
  Process quelto;
  ASSERT_TRUE(quelto.start(box));
  HWND bar = quelto.wait_bar(20000);
  ASSERT_NE(bar, nullptr) << "no bar";
  EXPECT_TRUE(IsWindowVisible(bar));

  // Start-up places the bar and saves: the file is already in the writer's form.
  EXPECT_TRUE(wait_until([&] { return read_file(box.ini) == c.want.file(); })) << read_file(box.ini);
  RECT r = window_rect(bar);
  EXPECT_EQ(r.left, c.want.x);
  EXPECT_EQ(r.top, c.want.y);
  EXPECT_EQ(has_caption(bar), c.want.tbar != 0);
  EXPECT_EQ((GetWindowLongA(bar, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, c.want.ontop != 0);
  if (c.unknown >= 0) {
    EXPECT_EQ((long)quelto.count_lines(kUnknown), c.unknown);
  }

  post_command(bar, IDM_RELOCATE);
  const std::string moved = c.want.at(0, 100).file();
  EXPECT_TRUE(wait_until([&] { return read_file(box.ini) == moved; })) << read_file(box.ini);
  EXPECT_EQ(window_rect(bar).left, 0);
  EXPECT_EQ(window_rect(bar).top, 100);
  EXPECT_EQ(quelto.count_lines(kSaveFailed), 0u);
  EXPECT_FALSE(file_exists(box.ini + "~"));
  EXPECT_EQ(quelto.close(), 0);
  EXPECT_EQ(read_file(box.ini), moved);
}

INSTANTIATE_TEST_SUITE_P(Robustness, RobustnessBadFile, ::testing::ValuesIn(kBadFiles), case_name);

TEST(Robustness, ReadOnlyFileStillGivesItsValues) {
  Sandbox box = make_sandbox();
  Values frozen = position(150, 320);
  frozen.ontop = 1;
  const std::string bytes = "# frozen\r\n" + frozen.file();
  ASSERT_TRUE(write_file(box.ini, bytes));
  ASSERT_TRUE(SetFileAttributesA(box.ini.c_str(), FILE_ATTRIBUTE_READONLY));
  Process quelto;
  ASSERT_TRUE(quelto.start(box));
  HWND bar = quelto.wait_bar();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(window_rect(bar).left, 150);
  EXPECT_EQ(window_rect(bar).top, 320);
  EXPECT_TRUE(GetWindowLongA(bar, GWL_EXSTYLE) & WS_EX_TOPMOST);
  // A relocation still moves the bar; only its save fails.
  size_t failed = quelto.count_lines(kSaveFailed);
  post_command(bar, IDM_RELOCATE);
  EXPECT_TRUE(wait_until([&] { return quelto.count_lines(kSaveFailed) > failed; }));
  EXPECT_EQ(window_rect(bar).top, 100);
  EXPECT_EQ(read_file(box.ini), bytes);
  EXPECT_EQ(quelto.close(), 0);
  SetFileAttributesA(box.ini.c_str(), FILE_ATTRIBUTE_NORMAL);
}

namespace {

// A file that another program (a backup, a sync tool, a scanner) holds exclusively from before
// the start: the values the test stores there, with a selection and every kind of value.
Values held_values() {
  Values v = position(150, 320);
  v.ontop = 1;
  v.login_uptime = 1;
  v.uptime_seconds = 0;
  v.editfg = 0x20C0F0;
  v.editbg = 0x402010;
  return v;
}

std::string held_file() {
  Values v = held_values();
  return settings_file(v.x, v.y, v.tbar, v.ontop, v.login_uptime, v.uptime_seconds, v.editfg, v.editbg,
                       v.ci_attr, v.debug, "0");
}

}  // namespace

TEST(Robustness, FileHeldForAMomentAtStartIsWaitedFor) {
  Sandbox box = make_sandbox();
  const std::string bytes = held_file();
  ASSERT_TRUE(write_file(box.ini, bytes));
  HANDLE held = CreateFileA(box.ini.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Process quelto;
  ASSERT_TRUE(quelto.start(box));
  Sleep(1000);
  CloseHandle(held);
  HWND bar = quelto.wait_bar();
  ASSERT_NE(bar, nullptr);

  // The file's own values: position, flags, colours and the selection, which the start-up save
  // writes back as it was.
  const Values v = held_values();
  EXPECT_EQ(window_rect(bar).left, v.x);
  EXPECT_EQ(window_rect(bar).top, v.y);
  EXPECT_FALSE(has_caption(bar));
  EXPECT_TRUE(GetWindowLongA(bar, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_TRUE(wait_until([&] { return control_text(bar, IDC_BAR_UPTIME_LABEL) == "Login"; }))
      << control_text(bar, IDC_BAR_UPTIME_LABEL);
  HWND uptime = GetDlgItem(bar, IDC_BAR_UPTIME);
  EXPECT_TRUE(wait_until([&] {
    Capture shot = capture(client_rect_on_screen(uptime));
    return !shot.pixels.empty() && shot.pixels[0] == v.editbg && shot.contains(v.editfg);
  }));
  // The template's "0" until the first sample, which a loaded machine may bring late; a sample's
  // text ends in its last unit, whatever the unit.
  std::string text;
  wait_until([&] {
    text = control_text(bar, IDC_BAR_UPTIME);
    return !text.empty() && isalpha((unsigned char)text.back());
  });
  EXPECT_TRUE(!text.empty() && text.back() == 'm') << "seconds shown: " << text;
  EXPECT_EQ(read_file(box.ini), bytes);
  EXPECT_EQ(quelto.count_lines(" read: "), 0u);
  EXPECT_EQ(quelto.count_lines(kSaveFailed), 0u);
  EXPECT_EQ(quelto.close(), 0);
  EXPECT_EQ(read_file(box.ini), bytes);
}

struct LongHoldCase {
  const char* name;
  DWORD share;          // what the holder lets others do
  bool writable;        // so a save can go into the file while it is held
};

class RobustnessLongHold : public ::testing::TestWithParam<LongHoldCase> {};

// Held past the wait: the bar runs on the defaults and leaves the user's file alone (even where
// it could write it) until the user causes a save.
TEST_P(RobustnessLongHold, FileHeldPastTheWaitIsLeftAloneUntilTheUserSaves) {
  const LongHoldCase& c = GetParam();
  Sandbox box = make_sandbox();
  const std::string bytes = held_file();
  ASSERT_TRUE(write_file(box.ini, bytes));
  HANDLE held = CreateFileA(box.ini.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Process quelto;
  ASSERT_TRUE(quelto.start(box));
  DWORD started = GetTickCount();
  HWND bar = quelto.wait_bar(20000);
  DWORD waited = GetTickCount() - started;
  if (!bar) CloseHandle(held);
  ASSERT_NE(bar, nullptr);
  EXPECT_GE(waited, 1900u);
  EXPECT_TRUE(IsWindowVisible(bar));
  EXPECT_EQ(window_rect(bar).left, 0);  // the defaults: nothing could be read
  EXPECT_EQ(window_rect(bar).top, 200);
  EXPECT_FALSE(GetWindowLongA(bar, GWL_EXSTYLE) & WS_EX_TOPMOST);
  // Why, in one line; and no save was even tried.
  std::vector<std::string> lines = quelto.lines();
  size_t said = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.compare(0, box.ini.size() + 7, box.ini + " read: ") == 0 && line.size() > box.ini.size() + 8;
  });
  EXPECT_EQ(said, 1u);
  EXPECT_EQ(quelto.count_lines(kSaveFailed), 0u);
  EXPECT_TRUE(wait_sample(bar));
  EXPECT_TRUE(wait_sample(bar));
  EXPECT_EQ(bytes_through(held), bytes);

  // The first save the user causes writes the values in effect.
  post_command(bar, IDM_RELOCATE);
  EXPECT_TRUE(wait_until([&] { return window_rect(bar).top == 100; }));
  if (c.writable) {
    EXPECT_TRUE(wait_until([&] { return bytes_through(held) == position(0, 100).file(); }, 5000))
        << bytes_through(held);
    CloseHandle(held);
  } else {
    EXPECT_TRUE(wait_until([&] { return quelto.count_lines(kSaveFailed) == 1; }));
    EXPECT_EQ(bytes_through(held), bytes);
    CloseHandle(held);
    // Nothing writes the file by itself once it is free; the next save does.
    EXPECT_TRUE(wait_sample(bar));
    EXPECT_EQ(read_file(box.ini), bytes);
    post_command(bar, IDM_TOGGLE_TITLE);
    EXPECT_TRUE(wait_until([&] { return ini_value(read_file(box.ini), "tbar") == "1"; })) << read_file(box.ini);
    RECT r = window_rect(bar);
    Values now = position(r.left, r.top);
    now.tbar = 1;
    EXPECT_EQ(read_file(box.ini), now.file());
  }
  // A save that wrote in place removes its temporary file just after the write, which the test
  // may already have read back.
  EXPECT_TRUE(wait_until([&] { return !file_exists(box.ini + "~"); })) << "a temporary file was left";
  EXPECT_EQ(quelto.close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Robustness, RobustnessLongHold,
                         ::testing::Values(LongHoldCase{"exclusively", 0, false},
                                           LongHoldCase{"reading_denied", FILE_SHARE_WRITE, true}),
                         [](const ::testing::TestParamInfo<LongHoldCase>& info) { return info.param.name; });

namespace {

// A sandbox whose program file has no extension: `folder` (relative to the sandbox, may be
// empty) holds it as "quelto", and the sandbox keeps no other copy.
std::string extensionless_copy(const Sandbox& box, const std::string& folder) {
  std::string dir = folder.empty() ? box.dir : box.dir + "\\" + folder;
  if (!folder.empty()) CreateDirectoryA(dir.c_str(), nullptr);
  std::string exe = dir + "\\quelto";
  EXPECT_TRUE(CopyFileA(box.exe.c_str(), exe.c_str(), FALSE));
  EXPECT_TRUE(DeleteFileA(box.exe.c_str()));
  return exe;
}

std::vector<std::string> folder_listing(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(find, &found));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(Robustness, ExecutablePathWithoutADotRunsOnDefaultsAndWritesNothing) {
  Sandbox box = make_sandbox("RobustnessNoDot");
  if (box.dir.find('.') != std::string::npos) GTEST_SKIP() << "the temporary folder has a dot: " << box.dir;
  std::string exe = extensionless_copy(box, "");
  StartOptions options;
  options.exe = exe;
  Process quelto;
  ASSERT_TRUE(quelto.start(box, options));
  HWND bar = quelto.wait_bar();
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(IsWindowVisible(bar));
  EXPECT_EQ(window_rect(bar).left, 0);
  EXPECT_EQ(window_rect(bar).top, 200);
  std::vector<std::string> lines = quelto.lines();
  size_t said = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return lstrcmpiA(line.c_str(), (exe + ": no valid extension\n").c_str()) == 0;
  });
  EXPECT_EQ(said, 1u);

  // Every save has nowhere to go: one failure line each, nothing created anywhere near.
  size_t failed = quelto.count_lines(kSaveFailed);
  post_command(bar, IDM_RELOCATE);
  post_command(bar, IDM_TOGGLE_TITLE);
  EXPECT_TRUE(wait_until([&] { return quelto.count_lines(kSaveFailed) >= failed + 2; }));
  EXPECT_TRUE(has_caption(bar));
  EXPECT_EQ(folder_listing(box.dir), std::vector<std::string>{"quelto"});
  EXPECT_EQ(quelto.close(), 0);
}

TEST(Robustness, DotOnlyInAFolderNameNamesTheFileFromThere) {
  Sandbox box = make_sandbox("RobustnessDotInFolder");
  std::string exe = extensionless_copy(box, "v1.2");
  const std::string ini = box.dir + "\\v1.ini";
  StartOptions options;
  options.exe = exe;
  Process quelto;
  ASSERT_TRUE(quelto.start(box, options));
  HWND bar = quelto.wait_bar();
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(wait_until([&] { return read_file(ini) == settings_file(); })) << read_file(ini);
  post_command(bar, IDM_RELOCATE);
  EXPECT_TRUE(wait_until([&] { return read_file(ini) == position(0, 100).file(); })) << read_file(ini);
  EXPECT_EQ(folder_listing(box.dir + "\\v1.2"), std::vector<std::string>{"quelto"});
  EXPECT_EQ(folder_listing(box.dir), (std::vector<std::string>{"v1.2", "v1.ini"}));
  EXPECT_EQ(quelto.count_lines(kSaveFailed), 0u);
  EXPECT_EQ(quelto.close(), 0);
}

namespace {

HWND bar_of(DWORD pid) {
  for (HWND w : process_windows(pid, "#32770"))
    if (GetDlgItem(w, 1000)) return w;
  return nullptr;
}

}  // namespace

TEST(Robustness, TwoCopiesStartedAtOnceOneRunsTheOtherWarns) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Sandbox box = make_sandbox("RobustnessTwoCopies");
    Process copies[2];
    ASSERT_TRUE(copies[0].start(box));
    ASSERT_TRUE(copies[1].start(box));
    HWND bars[2] = {}, boxes[2] = {};
    auto look = [&] {
      for (int i = 0; i < 2; ++i) {
        bars[i] = bar_of(copies[i].pid());
        std::vector<HWND> found = process_windows(copies[i].pid(), "#32770", "collision");
        boxes[i] = found.empty() ? nullptr : found.front();
      }
      return (bars[0] && boxes[1]) || (bars[1] && boxes[0]);
    };
    ASSERT_TRUE(wait_until(look, 20000)) << "bars " << bars[0] << " " << bars[1] << ", boxes " << boxes[0]
                                         << " " << boxes[1];
    int runner = bars[0] ? 0 : 1, other = 1 - runner;
    EXPECT_EQ(bars[other], nullptr);
    EXPECT_EQ(boxes[runner], nullptr);
    EXPECT_EQ(control_text(boxes[other], 0xFFFF), "Quelto is already running!!");
    PostMessageA(boxes[other], WM_COMMAND, IDOK, 0);
    EXPECT_EQ(copies[other].wait_exit(), 0);
    EXPECT_TRUE(copies[runner].running());
    EXPECT_TRUE(IsWindowVisible(bars[runner]));
    EXPECT_EQ(read_file(box.ini), settings_file());
    PostMessageA(bars[runner], WM_CLOSE, 0, 0);
    EXPECT_EQ(copies[runner].wait_exit(), 0);
  }
}
