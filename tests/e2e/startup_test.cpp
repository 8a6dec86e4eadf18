// Start-up, the single-instance guard and the end of the process; the harness's own capture of
// debugger output.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"

using namespace e2e;

namespace {

// The "collision" box of a second copy: a dialog of that process whose static 0xFFFF holds the text.
HWND wait_collision_box(Process& second) {
  HWND box = nullptr;
  wait_until(
      [&] {
        for (HWND w : process_windows(second.pid(), "#32770", "collision")) box = w;
        return box != nullptr || !second.running();
      },
      10000);
  return box;
}

}  // namespace

TEST(Harness, CapturesDebuggerOutputCompleteAndInOrder) {
  Sandbox box = make_sandbox();
  StartOptions options;
  options.exe = fixture_path("debug_writer.exe");
  options.args = "20000";
  Process writer;
  ASSERT_TRUE(writer.start(box, options));
  ASSERT_EQ(writer.wait_exit(60000), 7);
  std::vector<std::string> lines = writer.lines();
  ASSERT_EQ(lines.size(), 20000u);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string head = "line " + std::to_string(i);
    ASSERT_EQ(lines[i].compare(0, head.size(), head), 0) << "line " << i << ": " << lines[i].substr(0, 40);
    if (i % 100 == 0) {
      ASSERT_EQ(lines[i].size(), 2999u) << i;
      ASSERT_EQ(lines[i].substr(2995), "END\n") << i;
    } else {
      ASSERT_EQ(lines[i], head + "\n");
    }
  }
}

// The harness's watch over the program, on a small program that makes one fault and is checked
// as quelto.exe is: the launch reports each fault by the heap line or the exception, with its
// cause. The faults are taken here, so they do not fail this test.
struct FaultCase {
  const char* name;
  const char* mode;
  const char* heap_line;  // a heap report must hold this, or none must come
  const char* crash;      // the second-chance exception must hold this, or none must come
  const char* address;    // and this, the address it read
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class HarnessFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(HarnessFaults, EachFaultOfTheProgramIsReportedWithItsCause) {
  if (!heap_checks_on()) GTEST_SKIP() << "QUELTO_HEAP_CHECKS=0: the program runs without Wine's heap checks";
  const FaultCase& c = GetParam();
  Sandbox box = make_sandbox();
  StartOptions options;
  options.exe = fixture_path("heap_fault.exe");
  options.args = c.mode;
  options.heap_checked = true;
  // The fixture writes past its block and ends by itself: only a validation while it runs sees it.
  SetEnvironmentVariableA("QUELTO_HEAP_VALIDATION", "periodic");
  Process faulty;
  bool started = faulty.start(box, options);
  SetEnvironmentVariableA("QUELTO_HEAP_VALIDATION", nullptr);
  ASSERT_TRUE(started);
  long code = faulty.wait_exit(20000);
  std::vector<std::string> heap = faulty.heap_reports();
  std::vector<std::string> crashes = faulty.crashes();
  faulty.forget_faults();
  auto holding = [](const std::vector<std::string>& lines, const char* text) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.find(text) != std::string::npos; });
  };
  std::string seen;
  for (const std::string& line : heap) seen += "\n  heap: " + line;
  for (const std::string& line : crashes) seen += "\n  crash: " + line;
  if (*c.heap_line) EXPECT_GE(holding(heap, c.heap_line), 1) << seen;
  else EXPECT_TRUE(heap.empty()) << seen;
  if (*c.crash) {
    EXPECT_EQ(crashes.size(), 1u) << seen;
    EXPECT_EQ(holding(crashes, c.crash), 1) << seen;
    EXPECT_EQ(holding(crashes, c.address), 1) << seen;
    EXPECT_NE(code, 0);
  } else {
    EXPECT_TRUE(crashes.empty()) << seen;
    EXPECT_EQ(code, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Harness, HarnessFaults,
    ::testing::Values(FaultCase{"double_free", "double_free", "delayed freed block", "", ""},
                      FaultCase{"write_past_a_live_block", "overrun", "invalid block tail", "", ""},
                      FaultCase{"walk_through_freed_entries", "freed_walk", "",
                                "second chance exception 0xC0000005 (access violation) at 0x",
                                " reading 0xfeeefef2, thread 0x"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(Startup, FirstStartShowsTheBarAndCloseEndsWithZero) {
  Sandbox box = make_sandbox();
  Process quelto;
  ASSERT_TRUE(quelto.start(box));
  HWND bar = quelto.wait_bar();
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(IsWindowVisible(bar));
  EXPECT_EQ(control_text(bar, 1000), "Quelto");
  EXPECT_EQ(quelto.close(), 0);
  EXPECT_FALSE(IsWindow(bar));
}

TEST(Startup, SecondCopyShowsCollisionBoxExitsZeroAndFirstRunsOn) {
  Sandbox box = make_sandbox();
  Process first;
  ASSERT_TRUE(first.start(box));
  HWND bar = first.wait_bar();
  ASSERT_NE(bar, nullptr);

  Process second;
  ASSERT_TRUE(second.start(box));
  HWND collision = wait_collision_box(second);
  ASSERT_NE(collision, nullptr) << "no collision box";
  EXPECT_EQ(control_text(collision, 0xFFFF), "Quelto is already running!!");
  EXPECT_TRUE(process_windows(second.pid(), "#32770", "Quelto V1.21").empty());
  PostMessageA(collision, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(second.wait_exit(), 0);

  EXPECT_TRUE(first.running());
  EXPECT_TRUE(IsWindowVisible(bar));
  EXPECT_EQ(first.close(), 0);

  // The mutex went with the first process: a new start succeeds.
  Process third;
  ASSERT_TRUE(third.start(box));
  ASSERT_NE(third.wait_bar(), nullptr);
  EXPECT_EQ(third.close(), 0);
}

TEST(Startup, ArgumentsChangeNothing) {
  Sandbox box = make_sandbox();
  Process quelto;
  StartOptions options;
  options.args = "/x --help -minimized 12";
  ASSERT_TRUE(quelto.start(box, options));
  HWND bar = quelto.wait_bar();
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(IsWindowVisible(bar));
  EXPECT_EQ(control_text(bar, 1000), "Quelto");
  EXPECT_EQ(quelto.close(), 0);
}

TEST(Startup, ExitCommandEndsWithZero) {
  Sandbox box = make_sandbox();
  Process quelto;
  ASSERT_TRUE(quelto.start(box));
  HWND bar = quelto.wait_bar();
  ASSERT_NE(bar, nullptr);
  post_command(bar, 331);
  EXPECT_EQ(quelto.wait_exit(), 0);
}

// A copy started with higher rights (elevated, or by a task "with highest privileges") holds the
// mutex with rights that deny a normal start full access: the second start's creation fails
// with access denied instead of returning the mutex, and that means a copy runs all the same.
TEST(Startup, MutexHeldWithRightsThatDenyUsShowsTheCollisionBox) {
  // Everyone may wait on it, nothing more.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;;0x00100000;;;WD)",
                                                                   SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  HANDLE held = CreateMutexA(&attributes, TRUE, "Quelto");
  DWORD created = GetLastError();
  LocalFree(descriptor);
  ASSERT_NE(held, nullptr);
  ASSERT_NE(created, (DWORD)ERROR_ALREADY_EXISTS) << "a copy of the program runs already";
  HANDLE opened = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "Quelto");
  if (opened) {
    CloseHandle(opened);
    CloseHandle(held);
    GTEST_SKIP() << "this Wine server grants full access to the mutex despite its rights";
  }

  Sandbox box = make_sandbox();
  Process second;
  ASSERT_TRUE(second.start(box));
  HWND collision = wait_collision_box(second);
  EXPECT_NE(collision, nullptr) << "no collision box";
  if (collision) {
    EXPECT_EQ(control_text(collision, 0xFFFF), "Quelto is already running!!");
    EXPECT_TRUE(process_windows(second.pid(), "#32770", "Quelto V1.21").empty());
    PostMessageA(collision, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(second.wait_exit(), 0);
  }
  // No settings file either: the second copy did not get as far as the settings.
  EXPECT_FALSE(file_exists(box.ini));
  CloseHandle(held);
}
