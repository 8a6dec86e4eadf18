// The end of the bar: a flag flipped in Options and never saved reaches the file at Exit and at
// the end of the session, but not at an end of the session that was called off; a change whose
// save was refused reaches it at Exit; and an end with nothing changed writes nothing.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "resource.h"

using namespace e2e;

namespace {

const char kOptionsTitle[] = "Quelto Options";
const char* const kSaveFailed = " open: ";

LRESULT send(HWND window, UINT message, WPARAM wparam = 0, LPARAM lparam = 0,
             int timeout_ms = 5000) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(window, message, wparam, lparam, SMTO_ABORTIFHUNG, timeout_ms, &result))
    return -1;
  return (LRESULT)result;
}

int check_state(HWND dialog, int id) { return (int)send(GetDlgItem(dialog, id), BM_GETCHECK); }

bool topmost(HWND window) { return (GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

// A stored file with a value of every kind away from its default, these flags, title bar and top.
std::string stored_file(unsigned ontop, unsigned uptime_seconds, unsigned tbar = 0, int y_pos = 320) {
  return settings_file(150, y_pos, tbar, ontop, 0, uptime_seconds, 0x20C0F0, 0x402010, 0x102030, 0, "0");
}

// Runs a Windows program of the prefix and waits for it; its exit code, or -1.
long run_and_wait(const std::string& command_line, int timeout_ms) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  std::string line = command_line;
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return -1;
  CloseHandle(info.hThread);
  DWORD code = (DWORD)-1;
  if (WaitForSingleObject(info.hProcess, timeout_ms) == WAIT_OBJECT_0) GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  return (long)code;
}

enum class Ending { exit, session_messages, wineboot, cancelled_then_exit };

struct EndingCase {
  const char* name;
  Ending ending;
};

class SessionEnd : public ::testing::TestWithParam<EndingCase> {};

}  // namespace

// "Keep On Top" and "Show seconds for Uptime" ticked, the dialog closed by its close message,
// which saves nothing; then the bar ends in one of the ways a user's session ends it (or first
// lives through an end that another program called off).
TEST_P(SessionEnd, FlagsTickedInOptionsAndNeverSavedReachTheFile) {
  const EndingCase& c = GetParam();
  Sandbox box = make_sandbox();
  const std::string stored = stored_file(0, 0);
  ASSERT_TRUE(write_file(box.ini, stored));
  Process quelto;
  ASSERT_TRUE(quelto.start(box));
  HWND bar = quelto.wait_bar();
  ASSERT_NE(bar, nullptr);

  post_command(bar, IDM_OPTIONS);
  HWND dialog = wait_window(quelto.pid(), "#32770", kOptionsTitle);
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(wait_until([&] {
    return check_state(dialog, IDC_OPT_ONTOP) == BST_UNCHECKED &&
           check_state(dialog, IDC_OPT_SECONDS) == BST_UNCHECKED;
  }));
  PostMessageA(GetDlgItem(dialog, IDC_OPT_ONTOP), BM_CLICK, 0, 0);
  PostMessageA(GetDlgItem(dialog, IDC_OPT_SECONDS), BM_CLICK, 0, 0);
  EXPECT_TRUE(wait_until([&] { return topmost(bar); }));
  // The bar shows the seconds from its next sample: the flag is in effect.
  EXPECT_TRUE(wait_until(
      [&] {
        std::string text = control_text(bar, IDC_BAR_UPTIME);
        return !text.empty() && text.back() == 's';
      },
      5000))
      << control_text(bar, IDC_BAR_UPTIME);
  PostMessageA(dialog, WM_CLOSE, 0, 0);
  ASSERT_TRUE(wait_until([&] {
    return process_windows(quelto.pid(), "#32770", kOptionsTitle, false).empty();
  }));
  // Closing the dialog saved nothing.
  EXPECT_EQ(read_file(box.ini), stored);

  switch (c.ending) {
    case Ending::exit:
      post_command(bar, IDM_EXIT);
      EXPECT_EQ(quelto.wait_exit(), 0);
      break;
    case Ending::session_messages:
      // As Windows does at a logoff: the question, the answer yes, the end; then the process
      // is ended from outside without any further message.
      EXPECT_EQ(send(bar, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
      EXPECT_NE(send(bar, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF), -1);
      quelto.terminate(1);
      EXPECT_EQ(quelto.wait_exit(), 1);
      break;
    case Ending::wineboot:
      EXPECT_NE(run_and_wait("wineboot.exe --end-session --force", 60000), -1);
      EXPECT_NE(quelto.wait_exit(20000), -1);
      break;
    case Ending::cancelled_then_exit:
      // Another program answered the question no: the end that follows is called off (wParam
      // FALSE) and the session goes on, so the flags are still owed to the Exit that comes later.
      EXPECT_EQ(send(bar, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
      EXPECT_NE(send(bar, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF), -1);
      EXPECT_EQ(read_file(box.ini), stored) << "saved at an end that was called off";
      post_command(bar, IDM_EXIT);
      EXPECT_EQ(quelto.wait_exit(), 0);
      break;
  }
  EXPECT_EQ(read_file(box.ini), stored_file(1, 1));
  EXPECT_EQ(quelto.count_lines(kSaveFailed), 0u);
}

INSTANTIATE_TEST_SUITE_P(Settings, SessionEnd,
                         ::testing::Values(EndingCase{"exit", Ending::exit},
                                           EndingCase{"end_session_messages", Ending::session_messages},
                                           EndingCase{"wineboot_end_session", Ending::wineboot},
                                           EndingCase{"cancelled_end_session_then_exit",
                                                      Ending::cancelled_then_exit}),
                         [](const ::testing::TestParamInfo<EndingCase>& info) { return info.param.name; });

// Held exclusively past the start-up wait, the file was never read: the bar runs on the
// defaults, and an Exit that changed nothing must not write them over the user's values.
TEST(SessionEndUnread, ExitWithNothingChangedLeavesAFileThatCouldNotBeReadAlone) {
  Sandbox box = make_sandbox();
  const std::string stored = stored_file(1, 0);
  ASSERT_TRUE(write_file(box.ini, stored));
  HANDLE held = CreateFileA(box.ini.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Process quelto;
  ASSERT_TRUE(quelto.start(box));
  HWND bar = quelto.wait_bar(20000);
  CloseHandle(held);
  ASSERT_NE(bar, nullptr);
  EXPECT_FALSE(topmost(bar));  // the defaults: nothing could be read
  EXPECT_TRUE(wait_sample(bar));
  post_command(bar, IDM_EXIT);
  EXPECT_EQ(quelto.wait_exit(), 0);
  EXPECT_EQ(read_file(box.ini), stored);
  EXPECT_EQ(quelto.count_lines(kSaveFailed), 0u);
}

// A save refused while another program holds the file exclusively is still owed: once the
// holder has let go, Exit writes the change.
TEST(SessionEndOwed, ATitleBarToggleWhoseSaveWasRefusedReachesTheFileAtExit) {
  Sandbox box = make_sandbox();
  const std::string stored = stored_file(0, 0);
  ASSERT_TRUE(write_file(box.ini, stored));
  Process quelto;
  ASSERT_TRUE(quelto.start(box));
  HWND bar = quelto.wait_bar();
  ASSERT_NE(bar, nullptr);
  // Start-up's save is over before the bar shows, and wrote the same bytes.
  ASSERT_EQ(read_file(box.ini), stored);
  HANDLE held = CreateFileA(box.ini.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  post_command(bar, IDM_TOGGLE_TITLE);
  EXPECT_TRUE(quelto.wait_line(kSaveFailed));
  EXPECT_EQ(GetWindowLongA(bar, GWL_STYLE) & WS_CAPTION, WS_CAPTION);
  EXPECT_EQ(bytes_through(held), stored);
  CloseHandle(held);
  const int top = window_rect(bar).top;
  post_command(bar, IDM_EXIT);
  EXPECT_EQ(quelto.wait_exit(), 0);
  EXPECT_EQ(read_file(box.ini), stored_file(0, 0, 1, top));
  EXPECT_EQ(quelto.count_lines(kSaveFailed), 1u);
}
